// Running the queue: stages, task log, retry, deferral, cancel, the first failure, and
// operations queued while the queue runs.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "LogWriter.h"
#include "QueueFixture.h"
#include "platform/DiskTable.h"
#include "support/BlockNode.h"

namespace {
// Copied out of the progress record, so tests can compare the reports after the run has returned.
struct Report {
    int stage;
    int64_t value;
};

// Gathers each progress call in arrival order and answers it. Ordinary stages go to `answer`, the
// retry question to `retryAnswer` alone, so a test can steer one without touching the other.
struct Recorder {
    std::vector<Report> reports;
    std::function<int(const MomProgressRecord&, void*)> answer;
    static int Callback(MomProgressRecord* record, void* context) {
        // The retry question hands the operation over in place of the context pointer.
        if (record->stage == kStageRetryQuery) {
            // The context here is not the recorder, so the static pointer that Run sets is the way
            // back to it.
            Recorder* self = s_active;
            EXPECT_NE(context, static_cast<void*>(self));
            self->reports.push_back({record->stage, record->value});
            return self->retryAnswer;
        }
        auto* self = static_cast<Recorder*>(context);
        // Checked for every stage but the retry question, which has returned above.
        EXPECT_EQ(record->marker, -1);
        self->reports.push_back({record->stage, record->value});
        // With no `answer` set the callback returns 0, which lets the run go on; the cancel test
        // returns kOpCancelled here to stop it.
        return self->answer ? self->answer(*record, context) : 0;
    }
    std::vector<int> Stages() const {
        std::vector<int> out;
        for (const Report& r : reports) out.push_back(r.stage);
        return out;
    }
    int retryAnswer = 0;
    // Set by Run before each run, because each test has a fixture, and so a recorder, of its own.
    static inline Recorder* s_active = nullptr;
};

class ExecuteFixture : public QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        // The hook holds `this` and writes to `log`, so it must not outlive the fixture; TearDown
        // takes it off first.
        CLogWriter::SetCaptureHook([this](const std::string& line) {
            // The hook runs on whichever thread writes the line, so the lock keeps two appends
            // from overlapping.
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        });
    }
    void TearDown() override {
        CLogWriter::SetCaptureHook(nullptr);
        QueueFixture::TearDown();
    }
    int Run() {
        Recorder::s_active = &recorder;
        return manager->ExecuteOperations(&Recorder::Callback, &recorder);
    }
    // Matches any part of a line, so text around the phrase does not matter. It reads `log`
    // without the lock: call it once the run has returned and no other thread is logging.
    bool Logged(const std::string& text) {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    Recorder recorder;
    std::mutex logMutex;
    std::vector<std::string> log;
    // Names of the operations that ran, in order. Only operations given its address in their tune
    // function write here.
    std::vector<std::string> journal;
};
}  // namespace

// An empty queue still gives two reports, the total (0) and one finished report. That same pair
// opens a run with tasks.
TEST_F(ExecuteFixture, EmptyQueueReportsTotalsOnly) {
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(recorder.Stages(), (std::vector<int>{kStageTotal, kStageFinished}));
    EXPECT_EQ(recorder.reports[0].value, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(manager->IsExecuting());
}

// Create and delete of the same partition fold into one null entry. The run then reports exactly
// what an empty queue does, and neither operation reaches the journal.
TEST_F(ExecuteFixture, NullEntryRunsNothing) {
    Queue(kOpCodeCreate, part1, [this](fake::Operation* op) { op->journal = &journal; });
    Queue(kOpCodeDelete, part1, [this](fake::Operation* op) { op->journal = &journal; });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(recorder.Stages(), (std::vector<int>{kStageTotal, kStageFinished}));
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(manager->GetDoneCount(), 0);
}

TEST_F(ExecuteFixture, SuccessfulRunReportsEveryTaskAndEmptiesQueue) {
    auto tune = [this](const char* name) {
        // `name` is captured by value because the inner function is called after `tune` has
        // returned.
        return [this, name](fake::Operation* op) {
            op->name = name;
            op->journal = &journal;
        };
    };
    Queue(kOpCodeLabel, part1, tune("label"));
    Queue(kOpCodeFormat, part2, tune("format"));
    // Takes the format off and puts it back, so the run also covers an entry that came from the
    // redo list.
    manager->UndoOperation();
    manager->RedoOperation();
    Queue(kOpCodeDriveLetter, part2, tune("letter"));
    manager->UndoOperation();  // leaves something on the redo list
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"label", "format"}));
    // Two opening reports, then four for each task. Index 2 is the first task's start and carries
    // its code, 4103 for the label; index 8 is the second task's finished report and carries 2.
    EXPECT_EQ(recorder.Stages(),
              (std::vector<int>{kStageTotal, kStageFinished, kStageTaskStart, kStageOperation, kStageFinished,
                                kStageTaskDone, kStageTaskStart, kStageOperation, kStageFinished, kStageTaskDone}));
    EXPECT_EQ(recorder.reports[0].value, 2);
    EXPECT_EQ(recorder.reports[2].value, kOpCodeLabel);
    EXPECT_EQ(recorder.reports[8].value, 2);
    EXPECT_EQ(manager->GetDoneCount(), 0);
    // The drive letter operation was waiting on the redo list; a successful run clears that list
    // as well as the queue.
    EXPECT_FALSE(manager->CanRedo());
    EXPECT_TRUE(Logged("Operation Code: 4103, Operation Name: label"));
    EXPECT_TRUE(Logged("Operation Error Code: 0"));
    EXPECT_EQ(manager->GetFailedTarget(), nullptr);
}

// The second task fails: the first ran, the third never starts, the run answers the
// failing code and names the failed target, and the queue is emptied.
TEST_F(ExecuteFixture, SecondTaskFailureStopsRun) {
    fake::Operation* a = Queue(kOpCodeLabel, part1, [this](fake::Operation* op) {
        op->journal = &journal;
        op->name = "a";
    });
    fake::Operation* b = Queue(kOpCodeFormat, part2, [this](fake::Operation* op) {
        op->journal = &journal;
        op->name = "b";
        // The code the operation gives back when executed. 0x10025 is 65573 in decimal, the form
        // looked for in the log below.
        op->results = {0x10025};
    });
    fake::Operation* c = Queue(kOpCodeDriveLetter, elsewhere, [this](fake::Operation* op) {
        op->journal = &journal;
        op->name = "c";
    });
    // The pointers are only tested for null, before the run. The run empties the queue and nothing
    // here holds a reference, so they must not be read afterwards.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Run(), 0x10025);
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(manager->GetFailedTarget(), part2);
    EXPECT_EQ(manager->GetDoneCount(), 0);
    EXPECT_TRUE(Logged("Operation Error Code: 65573"));
    int finished = 0;
    for (const Report& r : recorder.reports)
        if (r.stage == kStageTaskDone) ++finished;
    // Only "a" gets a task-done report; the failing task ends without one.
    EXPECT_EQ(finished, 1);
}

// The pause after each task waits for an allowed block device of the disk table to settle;
// behind image files (or no disks at all) there is nothing to wait for and the run goes on at
// once, whatever pause is set. The block device node is only looked at.
TEST_F(ExecuteFixture, TasksPauseOnlyWhileABlockDeviceMaySettle) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/dw-queue-pause-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    std::ofstream(dir + "/a.img").put('\0');
    const std::string node = dwtest::BlockDeviceNode(dir);
    struct Case {
        std::string table;
        bool paused;
    };
    std::vector<Case> cases = {{"", false}, {"[Disk0]\nImage=a.img\n", false}};
    // An empty node means no block device was found to point at, and the cases that need one are
    // left out. The two added tables differ only in AllowBlockDevice=1, which shows that the
    // permission decides and not the mere presence of the device.
    if (!node.empty()) {
        cases.push_back({"[Disk0]\nImage=a.img\n[Disk1]\nImage=" + node + "\n", false});
        cases.push_back({"[Disk0]\nImage=a.img\n[Disk1]\nImage=" + node + "\nAllowBlockDevice=1\n", true});
    }
    platform::SetDisksFolder(dir);
    // The fixture sets the pause to 0; 1 ms gives the log line a value to show without slowing the
    // test.
    OperationHost::SetTaskPause(std::chrono::milliseconds(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // The temporary stream closes at the end of this statement, so the table is on disk before
        // it is reloaded.
        std::ofstream(dir + "/disks.ini", std::ios::trunc) << c.table;
        platform::ReloadDiskTable();
        // Both lists are emptied for each case: an old waiting line would satisfy Logged, and the
        // journal would hold 4 names instead of 2 in the second case.
        log.clear();
        journal.clear();
        Queue(kOpCodeLabel, part1, [this](fake::Operation* op) { op->journal = &journal; });
        Queue(kOpCodeFormat, part2, [this](fake::Operation* op) {
            op->journal = &journal;
            op->results = {0x10025};  // a failed task pauses as a finished one does
        });
        // The failure also empties the queue, so the next case starts with nothing queued.
        EXPECT_EQ(Run(), 0x10025);
        EXPECT_EQ(journal.size(), 2u);
        EXPECT_EQ(Logged("waiting 1 ms for the block devices to settle"), c.paused);
    }
    // These settings are not part of the fixture object. SetUp would reset the pause for the next
    // test but not the disks folder, which is about to be deleted.
    OperationHost::SetTaskPause(std::chrono::milliseconds(0));
    platform::SetDisksFolder(std::string());
    std::filesystem::remove_all(dir);
}

TEST_F(ExecuteFixture, RetryQueryRunsOperationOnceMore) {
    // One result for each execution: the first asks for a retry, the recorder agrees, and the
    // second returns 0, so the run succeeds after 2 executions.
    fake::Operation* op = Queue(kOpCodeFormat, part1, [](fake::Operation* o) { o->results = {kOpAskRetry, 0}; });
    // The run drops the queue's entries; this reference keeps the operation alive so that its
    // counter can be read afterwards.
    CMomPtr<IPendingOperation> keep(static_cast<IPendingOperation*>(op));
    recorder.retryAnswer = kOpRetry;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(op->executions, 2);

    // The single result serves both executions, so the operation asks again after its one retry
    // and that code becomes the result of the run.
    fake::Operation* twice = Queue(kOpCodeFormat, part1, [](fake::Operation* o) { o->results = {kOpAskRetry}; });
    CMomPtr<IPendingOperation> keepTwice(static_cast<IPendingOperation*>(twice));
    EXPECT_EQ(Run(), kOpAskRetry) << "a second retry request counts as a failure";
    EXPECT_EQ(twice->executions, 2);
}

TEST_F(ExecuteFixture, NoRetryQueryWithQueuedRecovery) {
    fake::Operation* op = Queue(kOpCodeFormat, part1, [](fake::Operation* o) { o->results = {kOpAskRetry}; });
    Queue(kOpCodeRecover, part2);
    CMomPtr<IPendingOperation> keep(static_cast<IPendingOperation*>(op));
    // The recorder would agree to a retry, so a single execution proves that the question was
    // never put.
    recorder.retryAnswer = kOpRetry;
    EXPECT_EQ(Run(), kOpAskRetry);
    EXPECT_EQ(op->executions, 1);
    for (const Report& r : recorder.reports) EXPECT_NE(r.stage, kStageRetryQuery);
}

TEST_F(ExecuteFixture, DeferralKeepsRestOfQueue) {
    Queue(kOpCodeLabel, part1);
    fake::Operation* deferred =
        Queue(kOpCodeMoveResize, part2, [](fake::Operation* o) { o->results = {kOpDeferredAlias}; });
    // Not a user step, so it belongs to the step that the format below closes. One undo moves both
    // to the redo list and leaves the label and the move for the run.
    Queue(kOpCodeDriveLetter, elsewhere, {}, false);
    Queue(kOpCodeFormat, elsewhere);
    manager->UndoOperation();
    EXPECT_EQ(Run(), kOpDeferred);
    EXPECT_TRUE(deferred->deferred);
    // The label ran and left the queue; the deferred operation stays in it, and the redo list
    // survives too, unlike after a successful run.
    EXPECT_EQ(QueueCodes(), std::vector<int>{kOpCodeMoveResize});
    EXPECT_TRUE(manager->CanRedo());
    EXPECT_FALSE(Logged("Operation Error Code: 65584"));
}

TEST_F(ExecuteFixture, CancelAfterTaskStopsRun) {
    fake::Operation* a = Queue(kOpCodeLabel, part1);
    fake::Operation* b = Queue(kOpCodeFormat, part2);
    CMomPtr<IPendingOperation> keepA(static_cast<IPendingOperation*>(a)), keepB(static_cast<IPendingOperation*>(b));
    // Cancels at the first task-done report, when the label has run and the format has not
    // started. No target is named as failed, since no operation failed.
    recorder.answer = [](const MomProgressRecord& r, void*) { return r.stage == kStageTaskDone ? kOpCancelled : 0; };
    EXPECT_EQ(Run(), kOpCancelled);
    EXPECT_EQ(a->executions, 1);
    EXPECT_EQ(b->executions, 0);
    EXPECT_EQ(manager->GetFailedTarget(), nullptr);
    EXPECT_EQ(manager->GetDoneCount(), 0);
}

// An operation queued from another thread while the queue runs takes its turn after
// the operations before it; the lists stay whole.
TEST_F(ExecuteFixture, OperationQueuedWhileRunningTakesItsTurn) {
    std::atomic<bool> added{false};
    Queue(kOpCodeLabel, part1, [&](fake::Operation* op) {
        op->name = "first";
        op->journal = &journal;
        op->onExecute = [&] {
            // The join makes the running operation wait for the other thread, so the test would
            // hang if the manager held a lock during execution that queueing needs.
            std::thread adder([&] {
                EXPECT_TRUE(manager->IsExecuting());
                // Appends to the fixture's list of kinds from this thread, which works because the
                // test's thread is waiting in join.
                fake::Kind* kind = MakeKind(kOpCodeFormat, part2, [&](fake::Operation* late) {
                    late->name = "late";
                    late->journal = &journal;
                });
                EXPECT_EQ(manager->AddPendingOperation(kind, true), 0);
                EXPECT_GE(manager->GetCount(), 1);
                added = true;
            });
            adder.join();
        };
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(added);
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "late"}));
    EXPECT_EQ(manager->GetDoneCount(), 0);
}

// The device-model module hears of a new current model after the queue's lock is left:
// a listener that waits for another thread asking the queue does not block it.
TEST_F(QueueFixture, ModelChangeIsToldOutsideTheLock) {
    std::atomic<int> answered{0};
    module->onSet = [&] {
        // The thread is detached and may outlive this call if the wait below gives up, so the flag
        // is shared and the manager pointer is copied.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread asker([queue = manager, done] {
            queue->GetDoneCount();
            *done = true;
        });
        asker.detach();
        // Waits at most 500 times 10 ms, about 5 seconds. If the queue is still locked the call
        // goes unanswered and the counts below differ, instead of the test hanging.
        for (int i = 0; i < 500 && !*done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (*done) ++answered;
    };
    Queue(kOpCodeLabel, part1);
    manager->UndoOperation();
    manager->RedoOperation();
    manager->DiscardAllOperations();
    // The listener refers to the local `answered`, so it must be gone before this test returns.
    module->onSet = nullptr;
    EXPECT_EQ(answered.load(), module->setCalls);
    // Queueing, undo, redo and discard set the model at least once each.
    EXPECT_GE(answered.load(), 4);
}
