// The widget library pieces the hub uses: the plain ini helpers, resource paths, the
// modal seam answering a message box and a menu, and the executer serving a blocking
// queued signal from its worker while it waits.
#include <QAction>
#include <QApplication>
#include <QThread>

#include <atomic>

#include "CBPMenu.h"
#include "CMsgBox.h"
#include "CSyncExecuterT0.h"
#include "HubTestTree.h"

namespace {

// Exercises the widget library from the outside, with files written below the program folder and
// with an answerer function that replaces showing a modal window. The answerer gets the window and
// its text, and the number it returns becomes the user's choice. The last two tests run a worker's
// method through the executer, once with its own wait window and once with a display handed in by
// the caller. In both, the job can finish just when the GUI thread keeps handling queued calls
// during execute().
class WidgetKitTest : public HubTestTree {};

TEST_F(WidgetKitTest, ReadIniTakesEveryValueAsOnePlainString) {
    // The file holds what a richer ini parser would interpret: commas, quotes, an @Variant value
    // and a line without an equals sign. The key res also stands in a second section, so a lookup
    // that ignored sections could return "Wrong".
    Write("res/plain.ini",
          "; comment\n[English]\nres=English\nlist=a, b,c\nquoted=\" x \"\nat=@Variant(abc)\n"
          "garbage line\n[Other]\nres=Wrong\n");
    QString value;
    EXPECT_TRUE(Util::readIni("english", "RES", value, "../res/plain.ini"));  // names without case
    EXPECT_EQ(value, "English");
    EXPECT_TRUE(Util::readIni("English", "list", value, "../res/plain.ini"));
    EXPECT_EQ(value, "a, b,c");
    EXPECT_TRUE(Util::readIni("English", "quoted", value, "../res/plain.ini"));
    // The quotes are removed, and the blanks inside them stay.
    EXPECT_EQ(value, " x ");
    EXPECT_TRUE(Util::readIni("English", "at", value, "../res/plain.ini"));
    EXPECT_EQ(value, "@Variant(abc)");
    EXPECT_FALSE(Util::readIni("English", "missing", value, "../res/plain.ini"));
    // The variable still held "@Variant(abc)" from the previous read, so a failed lookup has to
    // clear it.
    EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(Util::readIni("English", "res", value, "../res/none.ini"));
}

TEST_F(WidgetKitTest, WriteIniKeepsOtherLinesAndRefusesLineBreaks) {
    Write("res/geo.ini", "; keep me\n[popwnd_geometry]\ngeometry=1,2,3,4\nother=x\n[Info]\na=b\n");
    EXPECT_TRUE(Util::writeIni("popwnd_geometry", "geometry", "681,395,500,200", "../res/geo.ini"));
    // The blanks around the value must survive the round trip through the file, which is checked
    // below.
    EXPECT_TRUE(Util::writeIni("Info", "spaced", " padded ", "../res/geo.ini"));
    EXPECT_TRUE(Util::writeIni("New", "k", "v", "../res/geo.ini"));
    // Written as it stands, this value would add a [Public] section of its own to the file. The
    // bracket in the next call would end the section name early. Both are refused, and the read of
    // Public further down confirms nothing got in.
    EXPECT_FALSE(Util::writeIni("Info", "evil", "x\n[Public]\nIsKSV=0", "../res/geo.ini"));
    EXPECT_FALSE(Util::writeIni("In]fo", "k", "v", "../res/geo.ini"));

    QString value;
    EXPECT_TRUE(Util::readIni("popwnd_geometry", "geometry", value, "../res/geo.ini"));
    EXPECT_EQ(value, "681,395,500,200");
    EXPECT_TRUE(Util::readIni("Info", "spaced", value, "../res/geo.ini"));
    EXPECT_EQ(value, " padded ");
    EXPECT_TRUE(Util::readIni("New", "k", value, "../res/geo.ini"));
    EXPECT_FALSE(Util::readIni("Public", "IsKSV", value, "../res/geo.ini"));
    const QByteArray text = Read("res/geo.ini");
    // Comparing the start of the file shows that the value was replaced in its place, with the
    // comment and the neighbouring key untouched.
    EXPECT_TRUE(text.startsWith("; keep me\n[popwnd_geometry]\ngeometry=681,395,500,200\nother=x\n"));
}

TEST_F(WidgetKitTest, ResourcePathsAreAbsoluteBelowTheProgramFolder) {
    EXPECT_EQ(Util::getResFullPath("../res/ic_clone.png"), Path("res/ic_clone.png"));
    // The closing slash of a folder path is kept, so a file name can be appended directly.
    EXPECT_EQ(Util::getResFullPath("../res/"), Path("res/"));
}

TEST_F(WidgetKitTest, TheSeamAnswersAMessageBoxWithoutShowingIt) {
    MakeHub();
    int calls = 0;
    QString seenText;
    WidgetKit::SetModalAnswerer([&](QWidget* window, const QString& text) {
        ++calls;
        seenText = text;
        EXPECT_TRUE(qobject_cast<CMsgBox*>(window));
        EXPECT_FALSE(window->isVisible());
        // 6144 is 4096 + 2048, so this answer is one of the two buttons the call below offers.
        return 2048;
    });
    EXPECT_EQ(CUIPublic::ShowMessage(1, "Delete it?", nullptr, QString(), 6144, QString()), 2048);
    EXPECT_EQ(seenText, "Delete it?");
    // An empty text shows nothing and reads as declined, whatever the buttons.
    for (int buttons : {4, 260, 6144})
        EXPECT_EQ(CUIPublic::ShowMessage(1, QString(), nullptr, QString(), buttons, QString()), 256);
    // The three empty texts never reached the answerer.
    EXPECT_EQ(calls, 1);

    // The instance pointer is cleared before the hub is destroyed, so it never points at a dead
    // object. Without a hub ShowMessage answers 256, even though the buttons asked for were 4.
    CUIPublic::SetInstanceForTests(nullptr);
    m_hub.reset();
    EXPECT_EQ(CUIPublic::ShowMessage(3, "no hub", nullptr, QString(), 4, QString()), 256);
    EXPECT_EQ(calls, 1);
}

TEST_F(WidgetKitTest, AMessageBoxClosedWithoutAButtonAnswersItsDeclineButton) {
    // A single button is its own answer. With a pair, 260 = 256 + 4 gives 256 and 6144 = 4096 +
    // 2048 gives 4096.
    EXPECT_EQ(CMsgBox::CloseAnswer(4), 4);
    EXPECT_EQ(CMsgBox::CloseAnswer(260), 256);
    EXPECT_EQ(CMsgBox::CloseAnswer(6144), 4096);
}

TEST_F(WidgetKitTest, TheSeamPicksAMenuEntry) {
    CBPMenu menu;
    menu.AddAction(QString(), "first", 1);
    menu.AddAction(QString(), "second", 2);
    // For a menu the answer is a position counted from zero, not the entry's number: 1 picks the
    // second entry, whose data is 2. A negative answer means nothing was chosen.
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return 1; });
    QAction* chosen = menu.Run(QPoint(0, 0));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->data().toInt(), 2);
    WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return -1; });
    EXPECT_EQ(menu.Run(QPoint(0, 0)), nullptr);
}

// A worker whose job reaches the GUI thread over a blocking queued connection, the way
// the device model's listeners reach the main window.
class Worker : public QObject {
    Q_OBJECT
public:
    // The answer may be read straight after the emit because the blocking connection has already
    // run the slot, which stores 41 + 1.
    unsigned Job() {
        jobThread = QThread::currentThread();
        emit reached(41);  // blocks until the GUI thread has run the slot
        return static_cast<unsigned>(answer.load());
    }
    QThread* jobThread = nullptr;
    // Written on the GUI thread and read on the job's thread.
    std::atomic<int> answer{0};
signals:
    void reached(int value);
};

TEST_F(WidgetKitTest, TheExecuterServesABlockingQueuedSignalFromItsWorker) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "seam answers the wait window" : "wait window shown");
        if (answered)
            WidgetKit::SetModalAnswerer([](QWidget*, const QString&) { return 0; });
        else
            WidgetKit::SetModalAnswerer(nullptr);
        Worker worker;
        QThread* slotThread = nullptr;
        // Using qApp as the context places the slot on the GUI thread. Qt deadlocks on such a
        // connection if sender and receiver share a thread, and also if the GUI thread merely
        // waited for the job without processing events.
        QObject::connect(
            &worker, &Worker::reached, qApp,
            [&](int value) {
                slotThread = QThread::currentThread();
                worker.answer = value + 1;
            },
            Qt::BlockingQueuedConnection);
        auto* executer = new CSyncExecuterT0<QWidget, Worker, unsigned (Worker::*)()>(
            nullptr, "Updating system information...", nullptr, &worker, &Worker::Job);
        const quint64 result = executer->execute();
        // After execute() the executer itself says whether the caller still has to delete it, so
        // it is created on the heap.
        if (executer->isNeedDelete()) delete executer;
        EXPECT_EQ(result, 42u);
        EXPECT_EQ(slotThread, qApp->thread());
        EXPECT_NE(worker.jobThread, qApp->thread());
    }
}

TEST_F(WidgetKitTest, TheExecuterUsesAGivenWaitDisplay) {
    // This run() returns at once instead of waiting, so the executer cannot count on the display
    // to outlast the job.
    struct Display : CBPSyncObj {
        int runs = 0;
        int exits = 0;
        void run() override { ++runs; }
        void exit() override { ++exits; }
    } display;
    Worker worker;
    worker.answer = 7;
    // The slot does nothing, yet the job still blocks until the GUI thread has served it; the
    // preset 7 then comes back unchanged.
    QObject::connect(
        &worker, &Worker::reached, qApp, [] {}, Qt::BlockingQueuedConnection);
    CSyncExecuterT0<QWidget, Worker, unsigned (Worker::*)()> executer(&display, "Loading", nullptr, &worker,
                                                                      &Worker::Job);
    EXPECT_EQ(executer.execute(), 7u);
    EXPECT_EQ(display.text(), "Loading");
    EXPECT_EQ(display.runs, 1);
    EXPECT_EQ(display.exits, 1);
}

}  // namespace

#include "WidgetKitTest.moc"
