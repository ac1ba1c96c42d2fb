// The program's settings are read and written in its own tree, whatever folder is current: a
// current folder with a res/UIConfig.ini of its own (as a source tree has) is neither read
// nor changed, by the merged configuration, the plain ini reader and writer or the switch
// configuration.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "CBPIniParser.h"
#include "HubTestTree.h"
#include "shell/startup/process/ProcessHelpers.h"

namespace {

class ProgramFolder : public HubTestTree {
protected:
    void SetUp() override {
        HubTestTree::SetUp();
        ASSERT_TRUE(m_other.isValid());
        for (const char* sub : {"bin", "res"}) ASSERT_TRUE(QDir(m_other.path()).mkpath(sub));
        WriteOther("res/UIConfig.ini", kOtherConfig);
        WriteOther("res/switchconfig.ini", "[Switch]\nsmartAdjust=1\n");
        ASSERT_TRUE(QDir::setCurrent(m_other.path() + "/bin"));
    }

    void WriteOther(const char* relative, const QByteArray& text) {
        QFile file(m_other.path() + '/' + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QByteArray ReadOther(const char* relative) const {
        QFile file(m_other.path() + '/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static constexpr char kOtherConfig[] =
        "; the current folder's own settings\n[Public]\nIsKSV=0\nNetworkTimeoutSec=99\nshowNewDiskHint=true\n";
    QTemporaryDir m_other;
};

TEST_F(ProgramFolder, SettingsAreReadAndWrittenInTheProgramTreeOnly) {
    Write("res/UIConfig.ini", "[Public]\nIsKSV=1\nNetworkTimeoutSec=20\nshowNewDiskHint=true\n");
    Write("res/switchconfig.ini", "[Switch]\nsmartAdjust=0\n");
    MakeHub();

    EXPECT_TRUE(CUIPublic::IsKSV());
    QString timeout;
    EXPECT_TRUE(Util::readIni("Public", "NetworkTimeoutSec", timeout, "../res/UIConfig.ini"));
    EXPECT_EQ(timeout, "20");
    EXPECT_EQ(CUIPublic::GetConfigIni()->GetInt("NetworkTimeoutSec", "Public"), 20);
    EXPECT_FALSE(CUIPublic::IsSmartAdjustOn());

    CUIPublic::SetShowNewDiskHint(false);
    CUIPublic::ClearFirstRun();
    EXPECT_TRUE(Util::writeIni("Public", "Added", "1", "../res/UIConfig.ini"));
    CUIPublic::SetInstanceForTests(nullptr);
    m_hub.reset();  // the merged configuration is written out

    EXPECT_EQ(ReadOther("res/UIConfig.ini"), QByteArray(kOtherConfig));
    EXPECT_EQ(ReadOther("res/switchconfig.ini"), QByteArray("[Switch]\nsmartAdjust=1\n"));
    EXPECT_EQ(QDir(m_other.path() + "/res").entryList(QDir::Files).size(), 2);  // nothing added there
    const QByteArray own = Read("res/UIConfig.ini");
    for (const char* line : {"showNewDiskHint=false", "IsFirstRun=false", "Added=1"})
        EXPECT_TRUE(own.contains(line)) << line << "\n" << own.toStdString();
}

// At start the program takes the folder of its running file as the one its settings come
// from, whatever folder was current and whatever was set before.
TEST_F(ProgramFolder, TheStartTakesTheRunningFilesFolder) {
    SetAppCurrentDir();
    const QString own = QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).absolutePath();
    EXPECT_EQ(Util::programFolder(), own);
    EXPECT_EQ(Util::getResFullPath("../res/UIConfig.ini"), QDir::cleanPath(own + "/../res/UIConfig.ini"));
}

}  // namespace
