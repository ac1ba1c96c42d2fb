// Shared pieces of the registry tests: a temporary folder per test, the hivex command-line
// tools, captured log lines and UTF-16 literals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace regtest {

// A fresh folder under /tmp, removed with its content at destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a program with arguments (no shell); stdin text optional. Returns the exit code
// and fills *out with standard output.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = std::string());

// Writes text to a file.
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    bool Contains(const std::string& text) const;
    size_t Count() const;
    void Clear();

private:
    std::vector<std::string> m_lines;
};

// Test fixture base: registry folder, named-object folder and firmware folder in a
// temporary folder; the host profile back to the default afterwards.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TempFolder m_temp;
};

std::u16string U(const std::string& utf8);

}  // namespace regtest
