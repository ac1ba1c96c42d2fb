// What the main window and the downloader agree on: the progress record and its frame, the
// percentage shown, the parameter text, the handle line and which paths may be started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "shell/toolsbar/download/DownloaderParams.h"
#include "shell/toolsbar/download/ToolFrameReader.h"
#include "ToolRecords.h"
#include "shell/toolsbar/download/ToolMessage.h"
#include "shell/toolsbar/download/ToolPaths.h"

namespace {

using toolstest::Header;
using toolstest::Record;

using toolmsg::ToolProgress;

TEST(ToolProgressPercent, MapsEachPhaseOntoItsShareOfTheBar) {
    struct Case {
        bool download;
        int value;
        int shown;
    };
    const Case cases[] = {
        {true, 0, 0},    {true, 50, 40},  {true, 99, 79},    {true, 100, 80}, {false, 0, 80},
        {false, 50, 90}, {false, 99, 99}, {false, 100, 100}, {true, -1, -1},  {false, 101, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolmsg::ToolProgressPercent(c.download, c.value), c.shown)
            << (c.download ? "download " : "install ") << c.value;
}

TEST(ToolRecord, ReadsBackWhatWasWrittenAndRefusesBrokenRecords) {
    const QByteArray record = Record(-7, true, true, QStringLiteral("Varnok Brightbox"));
    ASSERT_EQ(record.size(), 6 + 2 * 16 + 2);
    ToolProgress read;
    ASSERT_TRUE(toolmsg::DecodeRecord(record.constData(), record.size(), &read));
    EXPECT_EQ(read.value, -7);
    EXPECT_TRUE(read.isDownload);
    EXPECT_TRUE(read.isFinish);
    EXPECT_EQ(read.name.toStdString(), "Varnok Brightbox");

    // Bytes after the terminator are not part of the name.
    const QByteArray trailing = record + QByteArray("AB");
    ASSERT_TRUE(toolmsg::DecodeRecord(trailing.constData(), trailing.size(), &read));
    EXPECT_EQ(read.name.toStdString(), "Varnok Brightbox");

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case broken[] = {
        {"shorter than a header and a terminator", record.left(7)},
        {"no terminator", record.left(record.size() - 2)},
        {"terminator cut in half", record.left(record.size() - 1)},
        {"longer than the longest name", Record(0, false, false, QString(300, QLatin1Char('x'))).left(6) +
                                             QByteArray(2 * 300, 'x') + QByteArray(2, '\0')},
    };
    for (const Case& c : broken) {
        ToolProgress untouched;
        untouched.value = 42;
        EXPECT_FALSE(toolmsg::DecodeRecord(c.bytes.constData(), c.bytes.size(), &untouched)) << c.what;
        EXPECT_EQ(untouched.value, 42) << c.what;
    }
}

TEST(ToolFrameReader, CutsTheStreamIntoFramesAndStopsAtTheFirstBadOne) {
    const QByteArray good = toolmsg::EncodeFrame(toolmsg::kCopyDataType, Record(50, true, false, "Tool"));
    {
        // Two frames, the first one arriving in two pieces.
        ToolFrameReader reader;
        uint32_t type = 0;
        QByteArray record;
        reader.Append(good.left(5));
        EXPECT_EQ(reader.Next(&type, &record, nullptr), ToolFrameReader::Status::NeedMore);
        reader.Append(good.mid(5) + good);
        EXPECT_EQ(reader.Next(&type, &record, nullptr), ToolFrameReader::Status::Frame);
        EXPECT_EQ(type, toolmsg::kCopyDataType);
        EXPECT_EQ(record, good.mid(8));
        EXPECT_EQ(reader.Next(&type, &record, nullptr), ToolFrameReader::Status::Frame);
        EXPECT_EQ(reader.Next(&type, &record, nullptr), ToolFrameReader::Status::NeedMore);
        EXPECT_EQ(reader.Pending(), 0);
    }
    struct Case {
        const char* what;
        QByteArray stream;
        const char* reason;
    };
    const QByteArray unterminated = Record(1, true, false, "Tool").left(14);
    const Case bad[] = {
        {"another data type", Header(0x10002, 14) + Record(1, true, false, "Tool"), "data type"},
        {"short record", Header(toolmsg::kCopyDataType, 4) + QByteArray(4, '\0'), "short"},
        // Refused from the header alone: the reader does not wait for 100000 bytes.
        {"oversized record", Header(toolmsg::kCopyDataType, 100000), "oversized"},
        {"unterminated name", Header(toolmsg::kCopyDataType, uint32_t(unterminated.size())) + unterminated,
         "terminator"},
    };
    for (const Case& c : bad) {
        ToolFrameReader reader;
        reader.Append(c.stream + good);
        uint32_t type = 0;
        QByteArray record;
        QString why;
        EXPECT_EQ(reader.Next(&type, &record, &why), ToolFrameReader::Status::Refused) << c.what;
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << c.what << ": " << why.toStdString();
        // Nothing after a bad frame is trusted, not even a good one.
        EXPECT_EQ(reader.Next(&type, &record, &why), ToolFrameReader::Status::Refused) << c.what;
    }
}

TEST(DownloaderParameters, BuildsTheTextInOrderAndRefusesValuesThatWouldAddParameters) {
    const QString text = toolparams::BuildParameterText(QStringLiteral("Varnok Brightbox"), QStringLiteral("English"),
                                                        QStringLiteral("Varnok Diskwright"));
    EXPECT_EQ(text.toStdString(),
              "DOWNLOAD_VERSION=free ||| INSTALL_TYPE=1 ||| PRODUCT_NAME=Varnok Brightbox ||| LANG=English ||| "
              "WINDOW_NAME=Varnok Diskwright");

    // The downloader reads the one-argument form and the text split at blanks alike.
    QMap<QString, QString> whole, split;
    ASSERT_TRUE(toolparams::ParseArguments({text}, &whole));
    ASSERT_TRUE(toolparams::ParseArguments(text.split(QLatin1Char(' ')), &split));
    EXPECT_EQ(whole, split);
    EXPECT_EQ(whole.value("PRODUCT_NAME").toStdString(), "Varnok Brightbox");
    EXPECT_EQ(whole.value("WINDOW_NAME").toStdString(), "Varnok Diskwright");

    for (const char* value : {"A ||| INSTALL_TYPE=2", "A|||B", "two\nlines", "carriage\rreturn"}) {
        EXPECT_TRUE(toolparams::BuildParameterText(QString::fromLatin1(value), "English", "W").isEmpty()) << value;
        EXPECT_TRUE(toolparams::BuildParameterText("T", "English", QString::fromLatin1(value)).isEmpty()) << value;
    }
    QMap<QString, QString> pairs;
    for (const char* arguments : {"", "PRODUCT_NAME", "=x", "lower=x", "A=1 ||| A=2", "A=1 ||| B=x|||y"})
        EXPECT_FALSE(toolparams::ParseArguments({QString::fromLatin1(arguments)}, &pairs)) << arguments;
}

TEST(ToolPaths, HandleLineReadsBackAndNothingElseIsAHandle) {
    EXPECT_EQ(toolpaths::HandleLine(0x1a2b3c).toStdString(), "KSV MainWnd=0x1a2b3c");
    uint32_t handle = 0;
    ASSERT_TRUE(toolpaths::ParseHandleLine(toolpaths::HandleLine(0xffffffffu), &handle));
    EXPECT_EQ(handle, 0xffffffffu);
    for (const char* line : {"", "KSV MainWnd=", "KSV MainWnd=0x", "KSV MainWnd=0x123456789", "KSV MainWnd=0xZZ",
                             "MainWnd=0x12", "KSV MainWnd=0x12; rm -rf /"})
        EXPECT_FALSE(toolpaths::ParseHandleLine(line, &handle)) << line;
}

TEST(ToolPaths, OnlyExecutableFilesInsideTheProgramsFolderMayBeStarted) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString programs = root.filePath("programs");
    ASSERT_TRUE(QDir().mkpath(programs + "/Tool"));
    auto makeFile = [](const QString& path, bool executable) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | (executable ? QFile::ExeOwner : QFileDevice::Permissions()));
    };
    makeFile(programs + "/Tool/tool", true);
    makeFile(programs + "/Tool/readme", false);
    makeFile(root.filePath("outside"), true);
    ASSERT_TRUE(QFile::link(root.filePath("outside"), programs + "/Tool/link-out"));
    ASSERT_TRUE(QDir().mkpath(root.filePath("programs-other")));
    makeFile(root.filePath("programs-other/tool"), true);

    struct Case {
        QString path;
        bool startable;
    };
    const Case cases[] = {
        {programs + "/Tool/tool", true},
        {programs + "/Tool/../Tool/tool", true},
        {"Tool/tool", false},                           // relative
        {programs + "/Tool/missing", false},            // not there
        {programs + "/Tool/readme", false},             // not executable
        {programs + "/Tool", false},                    // a folder
        {root.filePath("outside"), false},              // outside the folder
        {programs + "/Tool/link-out", false},           // a link leading out of it
        {programs + "/../outside", false},              // a path leading out of it
        {root.filePath("programs-other/tool"), false},  // a folder that only starts alike
    };
    for (const Case& c : cases)
        EXPECT_EQ(toolpaths::IsStartableTool(c.path, programs), c.startable) << c.path.toStdString();
}

}  // namespace
