// The autoplay guard over a registry of its own: what the value is during and after a guard,
// and the value put back at the next start after a run that ended without the guard's end.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <new>

#include "DiskAutoPlay.h"
#include "platform/WinRegistry.h"

namespace {

// Points the registry at a temporary folder for each test, sets a starting autoplay value, works a
// DiskAutoPlay on it and reads back what is left. Two values tell the story: the autoplay value
// itself, and the PendingUndo note that holds what RestoreAfterCrash has to write back. A guard
// that ends normally leaves no note, so only a run cut short gives the next start something to
// restore.
class AutoPlay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        platform::SetRegistryFolder(m_dir.path().toStdString());
    }

    // The value, or -1 when absent.
    static int Value(const char* subKey, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
        DWORD value = 0, type = 0, size = sizeof(value);
        const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
        RegCloseKey(key);
        // A missing key, a missing value and a failed query all come out as -1, which no row uses
        // as a real value.
        return status == ERROR_SUCCESS ? static_cast<int>(value) : -1;
    }
    static int Autoplay() { return Value(DiskAutoPlay::GetSubKey(), DiskAutoPlay::GetValueName()); }
    static int Note() { return Value("Software\\VARNOK\\DiskAutoPlay", "PendingUndo"); }
    static void SetAutoplay(DWORD value) {
        HKEY key = nullptr;
        // Creates the key when the row's registry is still empty. A failed assertion leaves only
        // this helper, not the test that called it.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DiskAutoPlay::GetSubKey(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, DiskAutoPlay::GetValueName(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
        RegCloseKey(key);
    }

    QTemporaryDir m_dir;
};

TEST_F(AutoPlay, TheGuardUndoesItsLastChangeUnlessKept) {
    struct Row {
        const char* name;
        int before;  // -1: no value yet
        void (*use)(DiskAutoPlay&);
        int during, after;
    };
    const Row rows[] = {
        // The undo writes the opposite value, whatever the value was before the guard.
        {"off, not kept", 1, [](DiskAutoPlay& g) { g.Disable(false); }, 1, 0},
        {"off, not kept, no value before", -1, [](DiskAutoPlay& g) { g.Disable(false); }, 1, 0},
        {"off, kept", 0, [](DiskAutoPlay& g) { g.Disable(true); }, 1, 1},
        {"on, not kept", 0, [](DiskAutoPlay& g) { g.Enable(false); }, 0, 1},
        {"off, then on kept", 1,
         [](DiskAutoPlay& g) {
             // Disable writes 1, then Enable(true) writes 0 and keeps it. The last call decides,
             // so the guard's end does not undo the earlier one: 0 during and 0 after, though the
             // value began as 1.
             g.Disable(false);
             g.Enable(true);
         },
         0, 0},
        {"no change", 1, [](DiskAutoPlay&) {}, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A registry for each row, named after it, so names must be unique and valid as folder
        // names. A shared one would break the row that needs the value to be absent.
        platform::SetRegistryFolder(QDir(m_dir.path()).filePath(row.name).toStdString());
        QDir().mkpath(QDir(m_dir.path()).filePath(row.name));
        if (row.before >= 0) SetAutoplay(static_cast<DWORD>(row.before));
        {
            // The inner block ends the guard before the value after it is read; the undo happens
            // in the destructor.
            DiskAutoPlay guard;
            ASSERT_NE(guard.GetKey(), nullptr);
            row.use(guard);
            EXPECT_EQ(Autoplay(), row.during);
        }
        EXPECT_EQ(Autoplay(), row.after);
        EXPECT_EQ(Note(), -1) << "the guard's end leaves no note";
        EXPECT_FALSE(DiskAutoPlay::RestoreAfterCrash());
        EXPECT_EQ(Autoplay(), row.after);
    }
}

TEST_F(AutoPlay, AChangeLeftByARunThatEndedWithoutTheGuardIsPutBackOnce) {
    SetAutoplay(0);
    // A guard whose destructor never runs, as when the process is killed.
    alignas(DiskAutoPlay) unsigned char storage[sizeof(DiskAutoPlay)];
    DiskAutoPlay* guard = new (storage) DiskAutoPlay;
    ASSERT_TRUE(guard->Disable(false));
    EXPECT_EQ(Autoplay(), 1);
    // The note holds the value to put back, not the one just written: Disable wrote 1, so it says
    // 0.
    EXPECT_EQ(Note(), 0);

    EXPECT_TRUE(DiskAutoPlay::RestoreAfterCrash());
    EXPECT_EQ(Autoplay(), 0);
    EXPECT_EQ(Note(), -1);
    EXPECT_FALSE(DiskAutoPlay::RestoreAfterCrash());
    // No destructor runs for this guard, so its key is closed by hand.
    RegCloseKey(guard->GetKey());
}

TEST_F(AutoPlay, AMalformedNoteIsDroppedAndChangesNothing) {
    SetAutoplay(1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\VARNOK\\DiskAutoPlay", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char text[] = "garbage";
    RegSetValueExA(key, "PendingUndo", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
    RegCloseKey(key);

    EXPECT_FALSE(DiskAutoPlay::RestoreAfterCrash());
    EXPECT_EQ(Autoplay(), 1);
    EXPECT_EQ(Value("Software\\VARNOK\\DiskAutoPlay", "PendingUndo"), -1);
}

}  // namespace
