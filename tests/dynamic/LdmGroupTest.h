// A test on copies of the Windows-made group (LdmFixtures.h): it checks the tools it runs, then
// extracts the fixtures into fixtures/ of a folder of its own, in memory where the machine has
// one (the writers sync every database they write; a sync to memory costs nothing), the images'
// zero blocks left as holes.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

#include "ImageBytes.h"
#include "MissingTool.h"
#include "dynamic/LdmFixtures.h"

class LdmGroupTest : public ::testing::Test {
protected:
    explicit LdmGroupTest(std::vector<const char*> tools) : m_tools(std::move(tools)) {}

    void SetUp() override {
        for (const char* tool : m_tools)
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                DW_MISSING_TOOL() << tool << " is missing";
        ASSERT_TRUE(m_dir.isValid());
        m_fixtures = m_dir.path() + QStringLiteral("/fixtures");
        const QString failure = ldmfixtures::Extract(m_fixtures);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        for (const ldmfixtures::FixtureSet& set : ldmfixtures::Sets())
            for (const QString& image : set.images) {
                const std::string path = (m_fixtures + '/' + image).toStdString();
                ASSERT_TRUE(killtest::DigHoles(path)) << path;
            }
    }

    QTemporaryDir m_dir{QString::fromStdString(killtest::ScratchPattern(QDir::tempPath().toStdString(), "dw-ldm"))};
    QString m_fixtures;

private:
    std::vector<const char*> m_tools;
};
