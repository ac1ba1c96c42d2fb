// Undo gives back exactly the queue from before the step it undoes: a create or clone
// that a later delete cancelled comes back as the pending user step it was (the tool bar
// counts user steps), and redo then undo again lands on the same queue.
#include "operations/QueueFixture.h"

namespace {
struct QueueState {
    std::vector<IPendingOperation*> all, userSteps, parts;
    int count = 0;
    int done = 0;
    IManager* current = nullptr;
    bool operator==(const QueueState& o) const {
        return all == o.all && userSteps == o.userSteps && parts == o.parts && count == o.count && done == o.done &&
               current == o.current;
    }
};

std::ostream& operator<<(std::ostream& os, const QueueState& s) {
    return os << "all " << s.all.size() << ", user steps " << s.userSteps.size() << ", parts " << s.parts.size()
              << ", count " << s.count << ", entries " << s.done;
}

struct CancelCase {
    const char* name;
    int made;             // the operation the delete cancels
    bool copy;            // it is a partition copy (composed through the copy rule)
    bool earlierEntry;    // a label is queued before it
    bool madeIsUserStep;  // the cancelled operation was queued as a user step of its own
};

class CancelledThenUndone : public QueueFixture, public ::testing::WithParamInterface<CancelCase> {
protected:
    QueueState State() {
        QueueState s;
        manager->GetOperations(s.all, 0);
        manager->GetOperations(s.userSteps, 1);
        manager->GetOperations(s.parts, 2);
        s.count = manager->GetCount();
        s.done = manager->GetDoneCount();
        s.current = Current();
        return s;
    }
};
}  // namespace

TEST_P(CancelledThenUndone, UndoGivesBackTheQueueBefore) {
    const CancelCase c = GetParam();
    if (c.earlierEntry) {
        ASSERT_NE(Queue(kOpCodeLabel, part2), nullptr);
    }
    fake::Operation* made = Queue(
        c.made, part1,
        [&](fake::Operation* op) {
            if (c.copy) {
                op->className = "CCopyPartitionPendingOperation";
                op->destinationPartition = part1;
            }
        },
        c.madeIsUserStep);
    ASSERT_NE(made, nullptr);
    const QueueState before = State();
    ASSERT_FALSE(before.all.empty());

    ASSERT_NE(Queue(kOpCodeDelete, part1), nullptr);
    ASSERT_EQ(manager->GetCount(), before.count - 1) << "the delete cancels what was queued";

    manager->UndoOperation();
    EXPECT_EQ(State(), before) << "after undo";

    manager->RedoOperation();
    EXPECT_EQ(manager->GetCount(), before.count - 1) << "redo cancels it again";
    manager->UndoOperation();
    EXPECT_EQ(State(), before) << "after redo and undo";
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelledThenUndone,
                         ::testing::Values(CancelCase{"create", kOpCodeCreate, false, false, true},
                                           CancelCase{"createAfterLabel", kOpCodeCreate, false, true, true},
                                           CancelCase{"createAsPartOfStep", kOpCodeCreate, false, true, false},
                                           CancelCase{"clone", kOpCodeClonePartition, true, false, true},
                                           CancelCase{"cloneAfterLabel", kOpCodeClonePartition, true, true, true}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });
