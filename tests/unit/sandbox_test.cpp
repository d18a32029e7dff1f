/*
 * Tests sandbox_works, which returns whether a SandboxTrial's bubblewrap launch lets the sandbox
 * be used and writes the reason into its string argument. The fixture gives each test its own
 * temporary directory, with an empty root/ that holds the marker path. Tests swap in a shell
 * script for bwrap that exits 0, exits 1 or creates the marker. Only a launch that succeeds with
 * no marker, both programs present and the engine's disable variable unset yields true.
 */
#include "gtk/sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

class SandboxTrialTest : public ::testing::Test {
 protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sandbox-trial-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, hence the mutable string; ASSERT stops SetUp
        // before a failed name is used.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_trial.marker = (m_dir / "root" / ".flatpak-info").string();
        fs::create_directories(m_dir / "root");
        // An existing executable, so the bwrap under test decides the outcome unless a test
        // replaces the proxy.
        m_trial.dbus_proxy = "/bin/true";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A stand-in for bubblewrap that runs `body` as a shell script.
    std::string fake_bwrap(const std::string& name, const std::string& body) {
        const fs::path script = m_dir / name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    fs::path m_dir;
    SandboxTrial m_trial;
};

TEST_F(SandboxTrialTest, ALaunchThatWorksMeansTheSandboxIsUsed) {
    m_trial.bwrap = fake_bwrap("bwrap-ok", "exit 0");
    std::string why;
    EXPECT_TRUE(sandbox_works(m_trial, why)) << why;
}

TEST_F(SandboxTrialTest, AFailedLaunchMeansNoSandboxWithTheReason) {
    m_trial.bwrap = fake_bwrap("bwrap-fails",
                               "echo \"bwrap: Can't create file at /.flatpak-info\" >&2\nexit 1");
    std::string why;
    EXPECT_FALSE(sandbox_works(m_trial, why));
    EXPECT_NE(why.find("failed with status 1"), std::string::npos) << why;
}

TEST_F(SandboxTrialTest, AMarkerMadeInTheRealRootIsTakenAwayAndMeansNoSandbox) {
    // The script creates the marker in the fixture's real root, as a launch that does not isolate
    // would; the trial must delete it and say why.
    m_trial.bwrap = fake_bwrap("bwrap-leaks", "touch '" + m_trial.marker + "'\nexit 0");
    std::string why;
    EXPECT_FALSE(sandbox_works(m_trial, why));
    EXPECT_FALSE(fs::exists(m_trial.marker)) << "the trial must not leave the marker behind";
    EXPECT_NE(why.find("outside its own root"), std::string::npos) << why;
}

TEST_F(SandboxTrialTest, AMarkerThatWasThereIsLeftAloneAndMeansNoSandbox) {
    std::ofstream(m_trial.marker).flush();
    m_trial.bwrap = fake_bwrap("bwrap-ok", "exit 0");
    std::string why;
    EXPECT_FALSE(sandbox_works(m_trial, why));
    // A marker that was there before the trial is not removed by it.
    EXPECT_TRUE(fs::exists(m_trial.marker));
}

TEST_F(SandboxTrialTest, MissingProgramsMeanNoSandbox) {
    m_trial.bwrap = (m_dir / "no-such-bwrap").string();
    std::string why;
    EXPECT_FALSE(sandbox_works(m_trial, why));
    m_trial.bwrap = fake_bwrap("bwrap-ok", "exit 0");
    m_trial.dbus_proxy = (m_dir / "no-such-proxy").string();
    EXPECT_FALSE(sandbox_works(m_trial, why));
}

TEST_F(SandboxTrialTest, TheEnginesOwnSwitchIsHonoured) {
    m_trial.bwrap = fake_bwrap("bwrap-ok", "exit 0");
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    std::string why;
    // The variable is read during this call and cleared before the checks, so a failure cannot
    // leave it set for later tests.
    const bool works = sandbox_works(m_trial, why);
    ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    EXPECT_FALSE(works);
}

// Whatever this machine allows, the trial the program runs leaves nothing in the file system.
TEST_F(SandboxTrialTest, TheRealTrialLeavesNoMarker) {
    // A default SandboxTrial uses the program's real paths. Whether or not the sandbox works
    // there, the marker's presence must be the same afterwards.
    const SandboxTrial real;
    if (access(real.bwrap.c_str(), X_OK) != 0) GTEST_SKIP() << "no bubblewrap here";
    const bool there_before = fs::exists(real.marker);
    std::string why;
    const bool works = sandbox_works(real, why);
    EXPECT_EQ(fs::exists(real.marker), there_before);
    if (there_before) {
        EXPECT_FALSE(works);
    }
}

}  // namespace
}  // namespace shell::gtk
