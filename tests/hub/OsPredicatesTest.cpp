// The operating-system predicates over several host profiles, the per-user product key
// and the process services that must never act on their own (shutdown, events).
#include <QCoreApplication>
#include <QEvent>

#include <thread>

#include "HubTestTree.h"

namespace {

// Each test installs a made-up host profile, builds a hub over it and then questions the static
// CUIPublic functions, which answer through the current hub instance. The profile has to be in
// place before the hub is made, since the version query happens once in a hub's life. Other tests
// write res/UIConfig.ini first or reload it afterwards, read the registry back through the Windows
// API, or watch shutdown and event delivery through a hook and a counting object. The last test
// leaves the hub aside and tries the named mutex on its own.
class OsPredicatesTest : public HubTestTree {
protected:
    // A fresh hub (the version is read once per hub) over a profile.
    void Use(const platform::HostProfile& profile) {
        // The order matters: a hub that had already asked for the version would go on answering
        // for the previous profile.
        platform::SetHostProfile(profile);
        MakeHub();
    }
    // The defaults give product type 1 without a service pack, so a row spells out just what it
    // varies. "10 Professional" below relies on the default product info 0x30 to count as a
    // non-home edition.
    static platform::HostProfile Profile(DWORD major, DWORD minor, DWORD build, const char* servicePack = "",
                                         BYTE productType = 1, DWORD productInfo = 0x30) {
        platform::HostProfile p;
        p.majorVersion = major;
        p.minorVersion = minor;
        p.buildNumber = build;
        p.servicePack = servicePack;
        p.productType = productType;
        p.productInfo = productInfo;
        return p;
    }
};

TEST_F(OsPredicatesTest, VersionPredicatesOverHostProfiles) {
    // The 5.2 rows differ in the service pack alone, and that decides GPT support. Product types 2
    // and 3 both read as server. IsWindows7Sp1 is an exact match, not "or later": 10.0 answers
    // false to it while IsWindows7OrLater answers true.
    const struct {
        const char* what;
        platform::HostProfile profile;
        bool xpOrLater, gpt, win7Sp1, win7OrLater, server;
    } cases[] = {
        {"Windows 7 SP1", Profile(6, 1, 7601, "Service Pack 1"), true, true, true, true, false},
        {"Windows 7", Profile(6, 1, 7600), true, true, false, true, false},
        {"5.2 without service pack", Profile(5, 2, 3790), true, false, false, false, false},
        {"5.2 with service pack", Profile(5, 2, 3790, "Service Pack 1"), true, true, false, false, false},
        {"5.0", Profile(5, 0, 2195, "Service Pack 4"), false, false, false, false, false},
        {"server", Profile(10, 0, 17763, "", 3), true, true, false, true, true},
        {"domain controller", Profile(6, 3, 9600, "", 2), true, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.profile);
        EXPECT_EQ(CUIPublic::IsXPOrLater(), c.xpOrLater);
        EXPECT_EQ(CUIPublic::IsGptDiskSupported(), c.gpt);
        // Three functions answer one question, so they must move together: two agree and the third
        // is the exact negation.
        EXPECT_EQ(CUIPublic::OsSupportsGptDisks(), c.gpt);
        EXPECT_EQ(CUIPublic::IsGptDiskUnsupported(), !c.gpt);
        EXPECT_EQ(CUIPublic::IsWindows7Sp1(), c.win7Sp1);
        EXPECT_EQ(CUIPublic::IsWindows7OrLater(), c.win7OrLater);
        EXPECT_EQ(CUIPublic::IsServerSystem(), c.server);
    }
}

TEST_F(OsPredicatesTest, EditionsBitnessAndWow64) {
    // The same product info can give different answers by version: 3 is a home edition on 6.0 but
    // counts as non-home on 6.1.
    const struct {
        const char* what;
        platform::HostProfile profile;
        bool nonHome;
    } editions[] = {
        {"6.0 Home Premium", Profile(6, 0, 6002, "", 1, 3), false},
        {"6.1 Home Premium", Profile(6, 1, 7601, "", 1, 3), true},
        {"6.1 Home Basic", Profile(6, 1, 7601, "", 1, 2), false},
        {"6.1 Starter", Profile(6, 1, 7601, "", 1, 0x0B), false},
        {"10 Professional", Profile(10, 0, 19045), true},
    };
    for (const auto& c : editions) {
        SCOPED_TRACE(c.what);
        Use(c.profile);
        EXPECT_EQ(CUIPublic::IsNonHomeEdition(), c.nonHome);
    }

    platform::HostProfile noProductInfo = Profile(6, 1, 7601);
    // With the export gone the product info 0x30 cannot be asked for, and the starter flag has to
    // be enough to make the edition a home one.
    noProductInfo.missingExports = {"GetProductInfo"};
    noProductInfo.starter = true;
    Use(noProductInfo);
    EXPECT_FALSE(CUIPublic::IsNonHomeEdition());

    platform::HostProfile xp = Profile(5, 1, 2600, "Service Pack 3");
    xp.is64Bit = false;
    Use(xp);
    EXPECT_TRUE(CUIPublic::IsWindowsXP32());
    EXPECT_FALSE(CUIPublic::Is64BitWindows());
    // Zero is neither valid answer, so the 32 checked below must have been written by the call.
    int bits = 0;
    EXPECT_TRUE(GetOSBitness(bits));
    EXPECT_EQ(bits, 32);
    // Still version 5.1, now 64-bit: IsWindowsXP32 needs both the version and the bitness to fit.
    xp.is64Bit = true;
    xp.wow64 = true;
    Use(xp);
    EXPECT_TRUE(CUIPublic::IsWow64());
    EXPECT_FALSE(CUIPublic::IsWindowsXP32());
    EXPECT_TRUE(CUIPublic::Is64BitWindows());
    // The wow64 flag stays true here. Without the IsWow64Process export the answer must fall back
    // to false instead of failing.
    xp.missingExports = {"IsWow64Process"};
    Use(xp);
    EXPECT_FALSE(CUIPublic::IsWow64());
}

TEST_F(OsPredicatesTest, AFailedVersionQueryIsNotRetriedAndLeavesZeros) {
    platform::HostProfile failing = Profile(6, 1, 7601);
    failing.versionQueryFails = true;
    Use(failing);
    OSVERSIONINFOEXA info;
    // The 0xAB fill makes sure the zeros compared below come from the failed call. The comparison
    // covers the size field too, so that is cleared as well.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_FALSE(CUIPublic::GetOSVersion(&info));
    const OSVERSIONINFOEXA zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    EXPECT_FALSE(CUIPublic::IsXPOrLater());
    platform::SetHostProfile(Profile(6, 1, 7601));  // the same hub does not ask again
    // The output argument may be left out. The result is then just whether the version is known,
    // and the remembered failure still stands.
    EXPECT_FALSE(CUIPublic::GetOSVersion());

    // A new hub makes its own query, so the earlier failure does not carry over.
    Use(Profile(6, 1, 7601));
    EXPECT_TRUE(CUIPublic::GetOSVersion(&info));
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXA));

    // Without a hub there is no version to judge, so the predicate is false although the profile
    // is still 6.1.7601.
    CUIPublic::SetInstanceForTests(nullptr);
    EXPECT_FALSE(CUIPublic::IsWindows7OrLater());
}

TEST_F(OsPredicatesTest, WindowsPe) {
    platform::HostProfile pe = Profile(10, 0, 19045);
    pe.systemDrive = 'X';
    pe.winPE = true;
    Use(pe);
    int whenDetected = IsWinPE();  // X: with no volume behind it in the disk table: not detected
    // The detected value is not asserted itself, just that IsNotWinPE is its negation.
    EXPECT_EQ(CUIPublic::IsNotWinPE(), whenDetected == 0);
    Write("res/UIConfig.ini", "[Public]\nIsWinPE=true\n");
    // The ini file changed after the hub was made, so it must be reloaded before the setting can
    // count.
    CUIPublic::ReloadConfigIni();
    EXPECT_NE(IsWinPE(), 0);
    EXPECT_FALSE(CUIPublic::IsNotWinPE());
    Use(Profile(10, 0, 19045));
    Write("res/UIConfig.ini", "[Public]\nIsWinPE=false\n");
    CUIPublic::ReloadConfigIni();
    EXPECT_EQ(IsWinPE(), 0);
}

TEST_F(OsPredicatesTest, PerUserProductKey) {
    Write("res/UIConfig.ini", "[Public]\nIsKSV=1\n");
    MakeHub();
    // The value does not exist yet, so the default 7 comes back. After the write the same call
    // returns 1 and the default is ignored.
    EXPECT_EQ(CUIPublic::ReadRegDword("AutoUpdate", "StartChk", 7), 7);
    EXPECT_TRUE(CUIPublic::WriteRegDword("AutoUpdate", "StartChk", 1));
    EXPECT_EQ(CUIPublic::ReadRegDword("AutoUpdate", "StartChk", 7), 1);
    EXPECT_EQ(CUIPublic::ReadRegString("Settings", "Path", "none"), "none");
    // A null default is allowed and reads as an empty string.
    EXPECT_EQ(CUIPublic::ReadRegString("Settings", "Path", nullptr), "");
    EXPECT_TRUE(CUIPublic::WriteRegString("Settings", "Path", "C:\\Out"));
    EXPECT_EQ(CUIPublic::ReadRegString("Settings", "Path", "none"), "C:\\Out");
    // The value lives under the product's own per-user key.
    HKEY key = nullptr;
    // Opening the key directly checks the real location, which a read through the hub could not
    // show. It is an ASSERT because the close below needs an open key.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\VARNOK\\VARNOK DISKWRIGHT\\AutoUpdate", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(OsPredicatesTest, ShutdownOnlyThroughTheShellsHookAndEventsArriveAsAsked) {
    MakeHub();
    EXPECT_FALSE(CUIPublic::ShutdownSystem(true));  // no hook: nothing happens
    unsigned flags = 0, reason = 0;
    // The hook records what it would have been asked to do and reports success, which
    // ShutdownSystem passes on as true.
    CUIPublic::SetExitWindowsHook([&](unsigned f, unsigned r) {
        flags = f;
        reason = r;
        return true;
    });
    EXPECT_TRUE(CUIPublic::ShutdownSystem(true));
    // Bit 0x04 is set in both cases; true adds 0x08 and false adds 0x02.
    EXPECT_EQ(flags, 0x0Cu);
    EXPECT_EQ(reason, 0x80020003u);
    EXPECT_TRUE(CUIPublic::ShutdownSystem(false));
    EXPECT_EQ(flags, 0x06u);
    // The hook refers to the local flags and reason, so it must be gone before they are.
    CUIPublic::SetExitWindowsHook(nullptr);

    struct Target : QObject {
        int seen = 0;
        bool event(QEvent* e) override {
            if (e->type() == QEvent::Type(1003)) ++seen;
            return QObject::event(e);
        }
    } target;
    // With true the event is delivered before the call returns, so the count is 1 at once. With
    // false it is queued, and the count stays at 1 until sendPostedEvents runs.
    CUIPublic::PostOrSendEvent(&target, 1003, true);
    EXPECT_EQ(target.seen, 1);
    CUIPublic::PostOrSendEvent(&target, 1003, false);
    EXPECT_EQ(target.seen, 1);
    QCoreApplication::sendPostedEvents(&target);
    EXPECT_EQ(target.seen, 2);
    // A null target must be tolerated; the test just has to get past this call.
    CUIPublic::PostOrSendEvent(nullptr, 1003, true);

    CUIPublic::SetUserPointer(&target);
    EXPECT_EQ(CUIPublic::GetUserPointer(), &target);
    CUIPublic::SetSuppressBootIniNotice(true);
    EXPECT_TRUE(CUIPublic::IsBootIniNoticeSuppressed());
}

}  // namespace

namespace {

TEST_F(OsPredicatesTest, NamedMutexesSeeEachOtherAndLockAcrossThreads) {
    CNamedMutex first("hub_test_mutex");
    EXPECT_FALSE(first.AlreadyExisted());
    // The first object is still alive, so its name is taken and the second one finds it. A null
    // name is shared with nobody.
    CNamedMutex second("hub_test_mutex");
    EXPECT_TRUE(second.AlreadyExisted());
    CNamedMutex unnamed(nullptr);
    EXPECT_FALSE(unnamed.AlreadyExisted());

    int counter = 0;
    // The counter is a plain int, so the locker alone keeps the two threads from losing
    // increments: 2 x 1000 must give exactly 2000.
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            CNamedMutexLocker locker(unnamed);
            ++counter;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2000);
    {
        // A lock that could not be entered twice by its owner would hang here. The inner locker is
        // released first, as locals are destroyed in reverse order.
        CNamedMutexLocker outer(unnamed);
        CNamedMutexLocker inner(unnamed);  // the owner may enter again
    }
}

}  // namespace
