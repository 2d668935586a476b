// Tests of the privilege sets over the kernel's capabilities.
#include "priv-set.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#include "child.h"

namespace {

// Stands in for the capability query while it lives; the faked effective set is
// FAKE_EFFECTIVE, or the query fails with FAKE_ERRNO when that is non-zero.
uint64_t fake_effective;
int fake_errno;
unsigned fake_version_seen;

int fake_capget(struct __user_cap_header_struct *header, struct __user_cap_data_struct *data) {
  // Kept so that a test can check which data layout was asked for; the two-element writes below
  // are right for the one with 64-bit sets.
  fake_version_seen = header->version;
  if (fake_errno != 0) {
    errno = fake_errno;
    return -1;
  }
  // The 64-bit set is split over two 32-bit words, capabilities 0 to 31 in the first.
  data[0].effective = static_cast<uint32_t>(fake_effective);
  data[1].effective = static_cast<uint32_t>(fake_effective >> 32);
  // The other sets stay empty, so a query that read the permitted set in place of the effective
  // one would find no members.
  data[0].permitted = data[1].permitted = 0;
  data[0].inheritable = data[1].inheritable = 0;
  return 0;
}

class FakeCapabilities {
 public:
  // The original table is copied before its entry is replaced. The faked values are globals, so
  // the instance created last decides them.
  FakeCapabilities(uint64_t effective, int error) : saved_(priv_set_calls) {
    fake_effective = effective;
    fake_errno = error;
    priv_set_calls.capget = fake_capget;
  }
  // Puts the real query back even when a fatal assertion leaves the test early.
  ~FakeCapabilities() { priv_set_calls = saved_; }

 private:
  // The keyword is needed: the variable priv_set_calls hides the type of the same name.
  struct priv_set_calls saved_;
};

uint64_t bit(int capability) {
  // Widened before the shift, because an int cannot hold a bit for capabilities above 31.
  return static_cast<uint64_t>(1) << capability;
}

struct Membership {
  bool chown, owner;
};

// getppriv and priv_ismember in the order the copy options use them.
Membership query(bool *ok) {
  // Stays false for both when the query fails, so callers must look at ok before using the answer.
  Membership m = {false, false};
  priv_set_t *set = priv_allocset();
  EXPECT_NE(set, nullptr);
  *ok = getppriv(PRIV_EFFECTIVE, set) == 0;
  if (*ok) {
    m.chown = priv_ismember(set, PRIV_FILE_CHOWN);
    m.owner = priv_ismember(set, PRIV_FILE_OWNER);
  }
  priv_freeset(set);
  return m;
}

TEST(PrivSet, MembershipFollowsEffectiveCapabilities) {
  struct Case {
    char const *what;
    uint64_t effective;
    bool chown, owner;
  } const cases[] = {
      {"none", 0, false, false},
      {"chown only", bit(CAP_CHOWN), true, false},
      {"fowner only", bit(CAP_FOWNER), false, true},
      {"both", bit(CAP_CHOWN) | bit(CAP_FOWNER), true, true},
      {"everything else", ~(bit(CAP_CHOWN) | bit(CAP_FOWNER)), false, false},
      {"all", ~static_cast<uint64_t>(0), true, true},
  };
  for (auto const &c : cases) {
    FakeCapabilities fake(c.effective, 0);
    bool ok;
    Membership m = query(&ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(m.chown, c.chown) << c.what;
    EXPECT_EQ(m.owner, c.owner) << c.what;
    // Checked after the real code has filled in the header, for each of the cases.
    EXPECT_EQ(fake_version_seen, static_cast<unsigned>(_LINUX_CAPABILITY_VERSION_3));
  }
}

TEST(PrivSet, FailedQueryIsReported) {
  // The faked set is full, yet the error takes precedence and the set is never filled.
  FakeCapabilities fake(~static_cast<uint64_t>(0), EPERM);
  priv_set_t *set = priv_allocset();
  ASSERT_NE(set, nullptr);
  // Cleared first, so that the EPERM seen below must come from this call.
  errno = 0;
  EXPECT_EQ(getppriv(PRIV_EFFECTIVE, set), -1);
  EXPECT_EQ(errno, EPERM);
  priv_freeset(set);
}

// An unknown set name is an error with EINVAL, while an unknown privilege name is just not a
// member, even though the faked set holds every capability.
TEST(PrivSet, UnknownNamesAreRefused) {
  FakeCapabilities fake(~static_cast<uint64_t>(0), 0);
  priv_set_t *set = priv_allocset();
  ASSERT_NE(set, nullptr);
  errno = 0;
  EXPECT_EQ(getppriv("Permitted", set), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(getppriv(PRIV_EFFECTIVE, set), 0);
  EXPECT_FALSE(priv_ismember(set, "file_dac_read"));
  EXPECT_FALSE(priv_ismember(set, ""));
  priv_freeset(set);
  // Freeing null must be accepted, as with free.
  priv_freeset(nullptr);
}

// Covers the time before getppriv has filled the set, so no fake is needed.
TEST(PrivSet, NewSetIsEmpty) {
  priv_set_t *set = priv_allocset();
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(priv_ismember(set, PRIV_FILE_CHOWN));
  EXPECT_FALSE(priv_ismember(set, PRIV_FILE_OWNER));
  priv_freeset(set);
}

// The kernel's own account of the effective set, as a bit mask.
bool read_proc_effective(uint64_t *effective) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The hexadecimal number follows the seven characters of the label; stoull skips the blank
    // space between them.
    if (line.rfind("CapEff:", 0) == 0) {
      *effective = std::stoull(line.substr(7), nullptr, 16);
      return true;
    }
  }
  return false;
}

// No fake is installed here, so the kernel itself answers.
TEST(PrivSet, RealQueryAgreesWithKernelStatus) {
  uint64_t effective;
  if (!read_proc_effective(&effective))
    GTEST_SKIP() << "no CapEff line in /proc/self/status";
  bool ok;
  Membership m = query(&ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m.chown, (effective & bit(CAP_CHOWN)) != 0);
  EXPECT_EQ(m.owner, (effective & bit(CAP_FOWNER)) != 0);
}

TEST(PrivSet, DroppedEffectiveCapabilityIsMissing) {
  uint64_t effective;
  if (!read_proc_effective(&effective) ||
      (effective & (bit(CAP_CHOWN) | bit(CAP_FOWNER))) != (bit(CAP_CHOWN) | bit(CAP_FOWNER)))
    GTEST_SKIP() << "needs CAP_CHOWN and CAP_FOWNER";
  // The child drops CAP_FOWNER from its effective set only; it stays permitted.
  ChildResult child = run_in_child([] {
    // A pid of 0 means the calling process.
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The present sets are read first, so that capset changes a single bit and hands back the
    // others as they were.
    if (syscall(SYS_capget, &header, data) != 0)
      _exit(10);
    // CAP_FOWNER is below 32 and thus lies in the first word.
    data[0].effective &= ~(1u << CAP_FOWNER);
    if (syscall(SYS_capset, &header, data) != 0)
      _exit(11);
    bool ok;
    Membership m = query(&ok);
    // The exit status carries the answer: 1 for chown, 2 for owner, 3 for both, with 10 to 12 kept
    // for failed steps. The parent expects 1, chown still there and owner gone.
    _exit(!ok ? 12 : (m.chown ? 1 : 0) | (m.owner ? 2 : 0));
  });
  EXPECT_EQ(child.status, 1) << child.err;
}

}  // namespace
