// Tests of the permission step: the lists it builds for each convention, the fallbacks
// between them, and the exact mode it leaves. A fake list layer stands in for file
// systems with entry-per-principal lists; the mode changes are real.
#include "qset-acl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "acl-layer.h"
#include "acl_xattr.h"
#include "scratch.h"

namespace {

// One call that reached the list layer.
struct AclCall {
  // Tells which of the two entry points was used: fake_facl sets it with a real fd and an empty
  // path, fake_acl clears it and logs fd as -1.
  bool by_fd;
  int fd;
  std::string path;
  int cmd;
  // For ACE_GETACL this is the capacity the caller offered, for the setting commands the number of
  // entries handed in.
  int nentries;
  std::vector<ace_t> aces;        // ACE_SETACL
  std::vector<aclent_t> aclents;  // SETACL
};

// The fake file system's state and answers; errno values of 0 mean success.
struct FakeFs {
  std::vector<ace_t> stored;  // the list ACE_GETACL reads
  size_t getacl_needs = 0;    // capacity ACE_GETACL needs, when above stored.size()
  // Checked before the capacity, so a configured read error hides ENOSPC.
  int getacl_errno = 0;
  int ace_setacl_errno = 0;
  int setacl_errno = 0;
  // Failed calls are logged too, so the log shows the attempts that led to a fallback as well as
  // the call that worked.
  std::vector<AclCall> log;
};

// Global because the entries of acl_calls are plain function pointers and carry no context. Tests
// that run several cases replace it before each one; otherwise log indexes such as fake.log[1]
// would still point at the first case's calls.
FakeFs fake;

// Common body of both fake entry points: works out an answer from the fake state, logs the call,
// then reports the result in the manner of the system call, -1 with errno or a count. It never
// looks at the file named, so an error about the file itself can come only from a real mode
// change.
int fake_call(bool by_fd, int fd, char const *path, int cmd, int nentries, void *buf) {
  AclCall call = {by_fd, fd, path ? path : "", cmd, nentries, {}, {}};
  int error = 0;
  int result = 0;
  if (cmd == ACE_GETACL) {
    size_t needed = std::max(fake.stored.size(), fake.getacl_needs);
    if (fake.getacl_errno) {
      error = fake.getacl_errno;
    } else if (static_cast<size_t>(nentries) < needed) {
      // The answer for a buffer that is too small; the code under test is expected to retry with a
      // larger one.
      error = ENOSPC;
    } else {
      // Writes the whole needed capacity, so a buffer smaller than it claims shows up.
      ace_t *entries = static_cast<ace_t *>(buf);
      // When more is needed than is stored, the stored entries repeat, and an empty list yields
      // zeroed entries. The modulo is evaluated only for a non-empty list, so it never divides by
      // zero.
      for (size_t i = 0; i < needed; i++)
        entries[i] = fake.stored.empty() ? ace_t{} : fake.stored[i % fake.stored.size()];
      // The count returned is that of the stored list, not of the capacity filled. An empty list
      // therefore succeeds with 0, which is a different case from a failed read.
      result = static_cast<int>(fake.stored.size());
    }
  } else if (cmd == ACE_SETACL) {
    ace_t const *entries = static_cast<ace_t const *>(buf);
    // Copied because the buffer is the caller's and may be gone when the test looks at the log.
    // The copy is made even when the call is about to be refused.
    call.aces.assign(entries, entries + nentries);
    error = fake.ace_setacl_errno;
  } else if (cmd == SETACL) {
    aclent_t const *entries = static_cast<aclent_t const *>(buf);
    call.aclents.assign(entries, entries + nentries);
    error = fake.setacl_errno;
  } else {
    error = EINVAL;
  }
  // Logged ahead of the error return, so a refused call still shows up in commands().
  fake.log.push_back(call);
  // errno is written only on failure; a successful call leaves the caller's value alone.
  if (error) {
    errno = error;
    return -1;
  }
  return result;
}

int fake_acl(char const *path, int cmd, int nentries, void *buf) {
  return fake_call(false, -1, path, cmd, nentries, buf);
}

int fake_facl(int fd, int cmd, int nentries, void *buf) {
  return fake_call(true, fd, nullptr, cmd, nentries, buf);
}

// Builds an entry with a_who left at zero. That suits the owner, group and everyone entries, whose
// flags already say whom they concern.
ace_t ace(uint16_t type, uint16_t flags, uint32_t mask) {
  ace_t entry = {};
  entry.a_type = type;
  entry.a_flags = flags;
  entry.a_access_mask = mask;
  return entry;
}

// A file's list in the newer convention, as such a file system would report it.
std::vector<ace_t> new_convention_list() {
  // None of the OLD_ACE_ flags appears here. A single one would turn the whole list into an
  // old-style one for the code under test, as the mixed list case further down shows.
  return {ace(ACE_ACCESS_ALLOWED_ACE_TYPE, ACE_OWNER, 0x7),
          ace(ACE_ACCESS_ALLOWED_ACE_TYPE, ACE_GROUP | ACE_IDENTIFIER_GROUP, 0x1),
          ace(ACE_ACCESS_ALLOWED_ACE_TYPE, ACE_EVERYONE, 0x1)};
}

// The stored lists both forms of a call are tried against: the newer
// convention, the same with the newer call refused (the owner/group/other
// fallback), and no list at all.
struct StoredList {
  char const *what;
  std::vector<ace_t> stored;
  // What setting such a list answers: 0 accepts it, EINVAL sends the code on to SETACL.
  int ace_setacl_errno;
};

std::vector<StoredList> stored_lists() {
  return {
      {"new convention", new_convention_list(), 0},
      {"fallback to owner/group/other", new_convention_list(), EINVAL},
      {"no list", {}, 0},
  };
}

// A fresh fake list layer holding C's list.
void fake_stored(StoredList const &c) {
  // Replacing the whole struct also clears the log and the other errno values, so nothing of the
  // preceding case leaks in.
  fake = FakeFs();
  fake.stored = c.stored;
  fake.ace_setacl_errno = c.ace_setacl_errno;
}

// The masks are plain permission digits, 6, 4 and 4, matching mode 0644. They differ from the 0754
// the test asks for, so a list that was merely read and written back would be noticed.
std::vector<ace_t> old_convention_list() {
  return {ace(ACE_ACCESS_ALLOWED_ACE_TYPE, OLD_ACE_OWNER, 6),
          ace(ACE_ACCESS_ALLOWED_ACE_TYPE, OLD_ACE_GROUP, 4),
          ace(ACE_ACCESS_ALLOWED_ACE_TYPE, OLD_ACE_OTHER, 4)};
}

// The command sequence is how the tests see which path was taken: ACE_GETACL, ACE_SETACL, SETACL,
// for example, means that the first kind of list was refused and the second one tried.
std::vector<int> commands() {
  std::vector<int> cmds;
  for (auto const &call : fake.log)
    cmds.push_back(call.cmd);
  return cmds;
}

class QsetAcl : public ScratchFixture {
 protected:
  QsetAcl() : ScratchFixture(std::filesystem::temp_directory_path()), file_(path("file")) {}
  // Swaps the list layer for the fake one and makes a file of mode 0644, the value that later
  // stands for "mode not changed".
  void SetUp() override {
    // Saved before anything here can fail: GoogleTest runs TearDown even after a fatal failure in
    // SetUp, and TearDown writes saved_ back.
    saved_ = acl_calls;
    acl_calls = {fake_acl, fake_facl};
    fake = FakeFs();
    // A fatal failure inside the base SetUp returns only from that function; the wrapper makes
    // this one stop as well, before it uses the directory.
    ASSERT_NO_FATAL_FAILURE(ScratchFixture::SetUp());
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // The umask can narrow the mode given to open but does not affect chmod, so the starting mode
    // is exact.
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  }

  void TearDown() override { acl_calls = saved_; }

  // The mask drops the file type and keeps the set-ID and sticky bits. EXPECT is used because the
  // ASSERT macros cannot return from a function that has a value to return.
  mode_t file_mode() const {
    struct stat st;
    EXPECT_EQ(stat(file_.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // The struct keyword is needed: a variable of the same name hides the type.
  struct acl_calls saved_;
  std::string const file_;
};

// Pins the list as literal numbers, so a wrong constant in the code or its headers shows up. The
// entries are deny/allow pairs for owner, group and everyone. For 0600 the owner is allowed 0x7 on
// top of the fixed 0xC0110, giving 0xC0117, and denied the remaining 0x20; the group is denied all
// of 0x27.
TEST_F(QsetAcl, NewConventionListHasSixEntriesWithExactMasks) {
  struct Case {
    mode_t mode;
    uint32_t masks[6];
  } const cases[] = {
      {0600, {0x20, 0xC0117, 0x27, 0x0, 0xC0137, 0x120088}},
      {0755, {0x0, 0xC0137, 0x6, 0x21, 0xC0116, 0x1200A9}},
  };
  // Two neighbouring entries share their flags: the deny entry at the even index, the allow entry
  // right after it.
  uint16_t const flags[6] = {0x1000, 0x1000, 0x2040, 0x2040, 0x4000, 0x4000};
  uint16_t const types[6] = {1, 0, 1, 0, 1, 0};
  for (auto const &c : cases) {
    fake = FakeFs();
    fake.stored = new_convention_list();
    EXPECT_EQ(qset_acl(file_.c_str(), -1, c.mode), 0);
    // Fatal on purpose, since the next line indexes the second logged call.
    ASSERT_EQ(commands(), (std::vector<int>{ACE_GETACL, ACE_SETACL}));
    AclCall const &set = fake.log[1];
    ASSERT_EQ(set.nentries, 6);
    ASSERT_EQ(set.aces.size(), 6u);
    for (int i = 0; i < 6; i++) {
      EXPECT_EQ(set.aces[i].a_access_mask, c.masks[i]) << std::oct << c.mode << " entry " << i;
      EXPECT_EQ(set.aces[i].a_flags, flags[i]) << i;
      EXPECT_EQ(set.aces[i].a_type, types[i]) << i;
      EXPECT_EQ(set.aces[i].a_who, 0u) << i;
    }
    // The fake never touches the file, so an exact mode here proves that a real mode change was
    // made besides setting the list.
    EXPECT_EQ(file_mode(), c.mode);
  }
}

// Runs through all 512 permission modes and checks the deny/allow pairs as sets of bits: together
// a pair covers the four data permissions, and no bit is in both halves.
TEST_F(QsetAcl, NewConventionPutsEachPermissionInExactlyOneEntry) {
  uint32_t const all = ACE_READ_DATA | ACE_WRITE_DATA | ACE_APPEND_DATA | ACE_EXECUTE;
  // Bits the owner's allow entry carries whatever the mode is. The deny entry for everyone carries
  // the same bits.
  uint32_t const owner_base = 0xC0110;
  // Bits the allow entry for everyone carries whatever the mode is. They overlap neither
  // owner_base nor the data permissions, so masking them out below loses nothing that depends on
  // the mode.
  uint32_t const everyone_base = 0x120088;
  for (mode_t mode = 0; mode <= 0777; mode++) {
    fake = FakeFs();
    fake.stored = new_convention_list();
    ASSERT_EQ(qset_acl(file_.c_str(), -1, mode), 0);
    // The last call has to be the setting one: a read logs no entries and would fail the size
    // check that follows.
    std::vector<ace_t> const &aces = fake.log.back().aces;
    ASSERT_EQ(aces.size(), 6u);
    uint32_t const owner_deny = aces[0].a_access_mask, owner_allow = aces[1].a_access_mask;
    uint32_t const group_deny = aces[2].a_access_mask, group_allow = aces[3].a_access_mask;
    uint32_t const other_deny = aces[4].a_access_mask, other_allow = aces[5].a_access_mask;
    EXPECT_EQ(owner_allow & owner_base, owner_base);
    // The fixed bits are removed first, leaving the part that depends on the mode. For 0600 that
    // is 0x20 | 0x7, which is 0x27.
    EXPECT_EQ(owner_deny | (owner_allow & ~owner_base), all) << std::oct << mode;
    EXPECT_EQ(owner_deny & owner_allow, 0u) << std::oct << mode;
    EXPECT_EQ(group_deny | group_allow, all) << std::oct << mode;
    EXPECT_EQ(group_deny & group_allow, 0u) << std::oct << mode;
    // What the owner is allowed regardless of mode is denied to everyone else regardless of mode.
    EXPECT_EQ(other_deny & owner_base, owner_base);
    EXPECT_EQ(other_allow & everyone_base, everyone_base);
    EXPECT_EQ((other_deny & ~owner_base) | (other_allow & ~everyone_base), all) << std::oct << mode;
    EXPECT_EQ((other_deny & ~owner_base) & (other_allow & ~everyone_base), 0u) << std::oct << mode;
    // Read decides the read bit alone; write brings append with it.
    EXPECT_EQ((owner_allow & ACE_READ_DATA) != 0, (mode & 0400) != 0);
    // Write and append follow the same mode bit. A group digit of 5 gives an allow mask of 0x21
    // and a deny mask of 0x6, so neither half of the write permission slips through.
    EXPECT_EQ((group_allow & ACE_WRITE_DATA) != 0, (mode & 0020) != 0);
    EXPECT_EQ((group_allow & ACE_APPEND_DATA) != 0, (mode & 0020) != 0);
    EXPECT_EQ((other_allow & ACE_EXECUTE) != 0, (mode & 0001) != 0);
  }
}

// An old-style list is replaced by three allow entries without deny entries, whose masks are
// simply the digits of the mode: 0754 becomes 7, 5 and 4.
TEST_F(QsetAcl, OldConventionListHasThreeAllowEntries) {
  struct Case {
    char const *what;
    std::vector<ace_t> stored;
  } const cases[] = {
      {"old list", old_convention_list()},
      // One old-style flag anywhere makes the whole list old-style.
      {"mixed list",
       {ace(0, ACE_OWNER, 0x7), ace(0, ACE_EVERYONE, 0x1), ace(0, OLD_ACE_OTHER | ACE_OWNER, 4)}},
  };
  for (auto const &c : cases) {
    fake = FakeFs();
    fake.stored = c.stored;
    EXPECT_EQ(qset_acl(file_.c_str(), -1, 0754), 0) << c.what;
    ASSERT_EQ(commands(), (std::vector<int>{ACE_GETACL, ACE_SETACL})) << c.what;
    std::vector<ace_t> const &aces = fake.log[1].aces;
    ASSERT_EQ(aces.size(), 3u);
    struct {
      uint16_t flags;
      uint32_t mask;
    } const expected[3] = {{0x0100, 7}, {0x0200, 5}, {0x0400, 4}};
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(aces[i].a_flags, expected[i].flags) << c.what << " " << i;
      EXPECT_EQ(aces[i].a_access_mask, expected[i].mask) << c.what << " " << i;
      EXPECT_EQ(aces[i].a_type, ACE_ACCESS_ALLOWED_ACE_TYPE);
      EXPECT_EQ(aces[i].a_who, 0u);
    }
    EXPECT_EQ(file_mode(), 0754u);
  }
}

TEST_F(QsetAcl, DetectionBufferDoublesOnNoSpace) {
  // 1000 entries in the newer convention: too many for 333 and 666.
  fake.stored.assign(1000, ace(ACE_ACCESS_ALLOWED_ACE_TYPE, ACE_OWNER, 0x7));
  // The fake answers ENOSPC for capacities 333 and 666, since 1000 entries do not fit, and
  // succeeds at 1332.
  EXPECT_EQ(qset_acl(file_.c_str(), -1, 0640), 0);
  ASSERT_EQ(commands(), (std::vector<int>{ACE_GETACL, ACE_GETACL, ACE_GETACL, ACE_SETACL}));
  EXPECT_EQ(fake.log[0].nentries, 333);
  EXPECT_EQ(fake.log[1].nentries, 666);
  EXPECT_EQ(fake.log[2].nentries, 1332);
  // The list written depends on the convention found, not on its length: 1000 entries read still
  // give six written.
  EXPECT_EQ(fake.log[3].nentries, 6);
  EXPECT_EQ(file_mode(), 0640u);
}

// Any failure to read, and likewise a successful read of zero entries, leads to SETACL. A read
// error by itself is not the answer of the step.
TEST_F(QsetAcl, NoEntryPerPrincipalListTakesOwnerGroupOtherPath) {
  struct Case {
    char const *what;
    int getacl_errno;
    std::vector<ace_t> stored;
  } const cases[] = {
      {"read not implemented", ENOSYS, {}},
      {"read refused", EACCES, {}},
      {"read fails otherwise", EIO, {}},
      {"empty list", 0, {}},
  };
  for (auto const &c : cases) {
    fake = FakeFs();
    fake.getacl_errno = c.getacl_errno;
    fake.stored = c.stored;
    EXPECT_EQ(qset_acl(file_.c_str(), -1, 0751), 0) << c.what;
    ASSERT_EQ(commands(), (std::vector<int>{ACE_GETACL, SETACL})) << c.what;
    AclCall const &set = fake.log[1];
    EXPECT_EQ(set.nentries, 3);
    ASSERT_EQ(set.aclents.size(), 3u);
    int const types[3] = {USER_OBJ, GROUP_OBJ, OTHER_OBJ};
    // The digits of 0751, in the order owner, group, other.
    int const perms[3] = {7, 5, 1};
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(set.aclents[i].a_type, types[i]) << c.what;
      EXPECT_EQ(set.aclents[i].a_perm, perms[i]) << c.what;
      EXPECT_EQ(set.aclents[i].a_id, 0u) << c.what;
    }
    EXPECT_EQ(file_mode(), 0751u) << c.what;
  }
}

// A failure to set a list either moves on to the next way of setting the
// permissions or is the answer, for either kind of list.
TEST_F(QsetAcl, SettingFailuresFallBackOrAreTheAnswer) {
  // Names the kind of list the fake pretends the file has. EINVAL shows why the kind matters: for
  // entry-per-principal lists it moves on to the other kind, for owner/group/other lists it is the
  // final answer.
  enum Kind { PER_PRINCIPAL, OWNER_GROUP_OTHER };
  struct Case {
    char const *what;
    Kind kind;  // which list the file has, and so which setting call fails
    int setting_errno;
    mode_t mode;
    std::vector<int> commands;
    int result;
    int error;
    // 0644 here means that the step gave up before any mode change.
    mode_t mode_after;
  } const cases[] = {
      // This kind of list cannot be set here: the other kind is tried.
      {"invalid", PER_PRINCIPAL, EINVAL, 0700, {ACE_GETACL, ACE_SETACL, SETACL}, 0, 0, 0700},
      {"not supported", PER_PRINCIPAL, ENOTSUP, 0700, {ACE_GETACL, ACE_SETACL, SETACL}, 0, 0, 0700},
      // Not implemented at all: a plain mode change.
      {"not implemented", PER_PRINCIPAL, ENOSYS, 0700, {ACE_GETACL, ACE_SETACL}, 0, 0, 0700},
      // Anything else is the answer; the mode stays.
      {"not permitted", PER_PRINCIPAL, EPERM, 0700, {ACE_GETACL, ACE_SETACL}, -1, EPERM, 0644},
      {"read-only", PER_PRINCIPAL, EROFS, 0700, {ACE_GETACL, ACE_SETACL}, -1, EROFS, 0644},
      // No lists on this file system: a plain mode change.
      {"not implemented", OWNER_GROUP_OTHER, ENOSYS, 0710, {ACE_GETACL, SETACL}, 0, 0, 0710},
      {"not supported", OWNER_GROUP_OTHER, EOPNOTSUPP, 0710, {ACE_GETACL, SETACL}, 0, 0, 0710},
      {"not permitted", OWNER_GROUP_OTHER, EPERM, 0710, {ACE_GETACL, SETACL}, -1, EPERM, 0644},
      {"invalid", OWNER_GROUP_OTHER, EINVAL, 0710, {ACE_GETACL, SETACL}, -1, EINVAL, 0644},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.kind == PER_PRINCIPAL ? "entry per principal" : "owner, group, other");
    fake = FakeFs();
    // Only the first setting call fails in this branch; setacl_errno stays 0, so a fallback to
    // SETACL succeeds.
    if (c.kind == PER_PRINCIPAL) {
      fake.stored = new_convention_list();
      fake.ace_setacl_errno = c.setting_errno;
    } else {
      // A failing read takes the code past the entry-per-principal list, so SETACL is the first
      // setting call it makes.
      fake.getacl_errno = ENOSYS;
      fake.setacl_errno = c.setting_errno;
    }
    // A successful case leaves its own mode behind. Without this reset the cases expecting 0644
    // would see that mode instead.
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    errno = 0;
    EXPECT_EQ(qset_acl(file_.c_str(), -1, c.mode), c.result) << c.what;
    // errno is compared only after a failure, because a successful step may leave the error of a
    // refused attempt in it.
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error) << c.what;
    }
    EXPECT_EQ(commands(), c.commands) << c.what;
    EXPECT_EQ(file_mode(), c.mode_after) << c.what;
  }
}

// Both list calls claim that there are no lists, which leaves the plain mode change. It meets a
// missing file, so the ENOENT comes from the real call and has to be passed on.
TEST_F(QsetAcl, ModeChangeResultIsTheResult) {
  fake.getacl_errno = ENOSYS;
  fake.setacl_errno = EOPNOTSUPP;
  std::string missing = dir_ + "/missing";
  errno = 0;
  EXPECT_EQ(qset_acl(missing.c_str(), -1, 0600), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(QsetAcl, DescriptorSelectsDescriptorFormOfEveryCall) {
  std::vector<StoredList> const cases = stored_lists();
  // Read access is enough: changing the mode through a descriptor depends on owning the file, not
  // on how it was opened.
  int fd = open(file_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (auto const &c : cases) {
    fake_stored(c);
    // The name leads nowhere: only the descriptor can make this work.
    EXPECT_EQ(qset_acl("/nonexistent/name", fd, 0604), 0) << c.what;
    // Checks the whole log, not just the last call; the fallback case makes three calls, and one
    // by name among them would be an error.
    for (auto const &call : fake.log) {
      EXPECT_TRUE(call.by_fd) << c.what;
      EXPECT_EQ(call.fd, fd) << c.what;
    }
    EXPECT_EQ(file_mode(), 0604u) << c.what;
    // Back to a mode other than 0604, so the next case has to make the change itself.
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  }
  close(fd);
}

TEST_F(QsetAcl, NoDescriptorSelectsPathFormOfEveryCall) {
  fake.stored = new_convention_list();
  // The refusal makes the code go through all three commands, so the path form of each is seen
  // once.
  fake.ace_setacl_errno = EINVAL;
  EXPECT_EQ(qset_acl(file_.c_str(), -1, 0604), 0);
  ASSERT_EQ(fake.log.size(), 3u);
  for (auto const &call : fake.log) {
    EXPECT_FALSE(call.by_fd);
    EXPECT_EQ(call.path, file_);
  }
  EXPECT_EQ(file_mode(), 0604u);
}

// The lists carry permissions alone; the set-ID and sticky bits can reach the file only through
// the mode change.
TEST_F(QsetAcl, SpecialBitsAreSetWithTheMode) {
  struct Case {
    char const *what;
    std::vector<ace_t> stored;
  } const cases[] = {{"new convention", new_convention_list()}, {"no list", {}}};
  for (mode_t mode : {04755, 02750, 01700, 06711}) {
    for (auto const &c : cases) {
      fake = FakeFs();
      fake.stored = c.stored;
      EXPECT_EQ(qset_acl(file_.c_str(), -1, mode), 0) << c.what;
      EXPECT_EQ(file_mode(), mode) << c.what << " " << std::oct << mode;
    }
  }
}

TEST_F(QsetAcl, NewFileGetsAModeChangeOnlyForSpecialBits) {
  // The fake list layer leaves the mode alone, so the mode shows whether the mode
  // change was made.
  std::vector<StoredList> const cases = stored_lists();
  struct Mode {
    mode_t mode;
    // The mode expected on the file. 0751 has no special bits, so the file stays at 0644 because
    // the list was enough; 04751 needs the real change.
    mode_t after;
  } const modes[] = {{0751, 0644}, {0600, 0644}, {04751, 04751}, {02700, 02700}, {01777, 01777}};
  for (auto const &c : cases) {
    for (auto const &m : modes) {
      fake_stored(c);
      ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
      EXPECT_EQ(qset_acl_new_file(file_.c_str(), -1, m.mode), 0) << c.what;
      EXPECT_EQ(file_mode(), m.after) << c.what << " " << std::oct << m.mode;
    }
  }
}

// The mode 0710 has no special bits, yet the mode change is made: no list could be set, so nothing
// else would give the file its permissions.
TEST_F(QsetAcl, NewFileWithoutListsGetsAPlainModeChange) {
  struct Case {
    char const *what;
    // ENOSYS goes straight to the mode change, whereas EINVAL first tries SETACL, whose own
    // failure then decides.
    int ace_setacl_errno;
    int setacl_errno;
  } const cases[] = {
      {"entry-per-principal not implemented", ENOSYS, 0},
      {"owner/group/other not implemented", EINVAL, ENOSYS},
      {"owner/group/other not supported", EINVAL, EOPNOTSUPP},
  };
  for (auto const &c : cases) {
    fake = FakeFs();
    fake.stored = new_convention_list();
    fake.ace_setacl_errno = c.ace_setacl_errno;
    fake.setacl_errno = c.setacl_errno;
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    EXPECT_EQ(qset_acl_new_file(file_.c_str(), -1, 0710), 0) << c.what;
    EXPECT_EQ(file_mode(), 0710u) << c.what;
  }
}

TEST_F(QsetAcl, CreatedFileWithoutAListIsNotWrittenOnlyItsModeChecked) {
  // The fake layer records every list call; the query and the mode are real.
  struct Case {
    char const *what;
    mode_t created, mode;
  } const cases[] = {
      {"created with the mode", 0600, 0600},
      {"a umask took bits away", 0400, 0600},
      {"created with more than the mode", 0644, 0600},
  };
  int n = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    // A name of its own for each case, since O_EXCL refuses an existing file.
    std::string const file = path("created" + std::to_string(n++));
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Sets the starting bits independently of the umask of the test run.
    ASSERT_EQ(fchmod(fd, c.created), 0);
    int error;
    // This reads the real list of the file. A scratch directory with a default list would give the
    // file entries and so defeat the premise of the test.
    if (!read_access_acl(file, &error).empty() || error != 0)
      GTEST_SKIP() << "the scratch directory hands its files an access list";
    fake = FakeFs();
    EXPECT_EQ(qset_acl_created(file.c_str(), fd, c.mode), 0) << strerror(errno);
    // An empty log means that neither a read nor a write went through the list layer.
    EXPECT_EQ(commands(), std::vector<int>{});
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    close(fd);
  }
}

// Each case lacks one condition of the shortcut tested above: the first has no descriptor to
// query, the second asks for a set-user-ID bit. Both then behave like qset_acl, reading the list
// and setting one.
TEST_F(QsetAcl, CreatedFileTakesTheFullStepWithoutADescriptorOrWithSpecialBits) {
  int fd = open(path("created").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  struct Case {
    char const *what;
    int desc;
    mode_t mode;
  } const cases[] = {{"no descriptor", -1, 0600}, {"set-user-ID", fd, 04700}};
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    fake = FakeFs();
    EXPECT_EQ(qset_acl_created(path("created").c_str(), c.desc, c.mode), 0);
    EXPECT_EQ(commands(), (std::vector<int>{ACE_GETACL, SETACL}));
    // Guards back(), which must not be called on an empty log.
    ASSERT_FALSE(fake.log.empty());
    EXPECT_EQ(fake.log.back().by_fd, c.desc != -1);
  }
  close(fd);
}

TEST(ChmodOrFchmod, DescriptorWinsOverName) {
  ScratchDir scratch{std::filesystem::temp_directory_path()};
  ASSERT_TRUE(scratch.ok());
  std::string file = scratch / "f";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The name cannot be resolved, so success proves that the descriptor was used.
  EXPECT_EQ(chmod_or_fchmod("/nonexistent/name", fd, 0640), 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  close(fd);
  EXPECT_EQ(chmod_or_fchmod(file.c_str(), -1, 0604), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  errno = 0;
  EXPECT_EQ(chmod_or_fchmod("/nonexistent/name", -1, 0604), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

namespace {

// The permission step against the real file system and its access lists.
class QsetAclOnFileSystem : public ScratchFixture {
 protected:
  // This fixture leaves acl_calls as it is, so the calls reach the real file system, and the tests
  // depend on what that file system supports.
  QsetAclOnFileSystem() : ScratchFixture(std::filesystem::temp_directory_path()) {}

  mode_t mode_of(std::string const &file) const {
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // Give directory DIR a default list naming uid 65534, so that every file
  // made inside inherits an entry for that user. Returns 0, or -1 with errno
  // (EOPNOTSUPP where the file system keeps no lists).
  static int write_inheriting_list(std::string const &dir) {
    // The owner, group, mask and other entries name nobody and carry this value as their id; just
    // the ACL_USER entry has a real one.
    uint32_t const no_id = static_cast<uint32_t>(ACL_UNDEFINED_ID);
    // Linux gives new files in a directory the entries of its default list. A list that names a
    // user must also contain a mask, and the kernel expects the entries in this order of tags.
    return write_acl_xattr(dir, "system.posix_acl_default",
                           {{ACL_USER_OBJ, 7, no_id},
                            {ACL_USER, 7, 65534},
                            {ACL_GROUP_OBJ, 5, no_id},
                            {ACL_MASK, 7, no_id},
                            {ACL_OTHER, 5, no_id}});
  }

  // Make directory DIR with the default list of write_inheriting_list. The
  // test is skipped where the file system keeps no lists, and fails when the
  // directory or its list cannot be made otherwise: the caller returns then.
  void make_inheriting_dir(std::string const &dir) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (write_inheriting_list(dir) != 0) {
      // Skipping and failing return from this helper alone, which is why callers test IsSkipped
      // and HasFatalFailure right after it.
      if (errno == EOPNOTSUPP)
        GTEST_SKIP() << "no access lists on this file system";
      FAIL() << strerror(errno);
    }
  }
};

TEST_F(QsetAclOnFileSystem, InheritedExtendedEntriesAreRemoved) {
  std::string inherit = dir_ + "/inherit";
  // A default list naming a user: every file made inside gets an entry for that user.
  make_inheriting_dir(inherit);
  if (IsSkipped() || HasFatalFailure())
    return;

  for (bool by_descriptor : {true, false}) {
    std::string file = inherit + (by_descriptor ? "/by-fd" : "/by-name");
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    int error;
    // Establishes that there is something to remove; without it the check for removed entries
    // would pass on a file that never had any.
    ASSERT_TRUE(has_extended_entries(read_access_acl(file, &error))) << file;

    EXPECT_EQ(qset_acl(file.c_str(), by_descriptor ? fd : -1, 0600), 0) << strerror(errno);
    close(fd);
    std::vector<AclEntry> left = read_access_acl(file, &error);
    // Tells a list that is really empty from one that could not be read.
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(has_extended_entries(left)) << file;
    for (auto const &entry : left)
      EXPECT_NE(entry.tag, ACL_USER) << file;
    // While a file has a mask entry, the group bits of its mode show that mask, so the exact mode
    // is also a check on the list.
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

TEST_F(QsetAclOnFileSystem, NewFileGetsExactModeAndLosesInheritedEntries) {
  std::string inherit = dir_ + "/inherit";
  ASSERT_EQ(mkdir(inherit.c_str(), 0755), 0);
  // Without list support the test goes on: the modes are still checked and only the checks for
  // leftover entries are dropped.
  bool lists = write_inheriting_list(inherit) == 0;
  if (!lists && errno != EOPNOTSUPP)
    FAIL() << strerror(errno);

  mode_t const modes[] = {0600, 0755, 0640, 04755, 02750, 01700, 0};
  int n = 0;
  for (mode_t mode : modes) {
    for (bool by_descriptor : {true, false}) {
      std::string file = inherit + "/file" + std::to_string(n++);
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(qset_acl_new_file(file.c_str(), by_descriptor ? fd : -1, mode), 0)
          << strerror(errno);
      close(fd);
      EXPECT_EQ(mode_of(file), mode) << std::oct << mode << (by_descriptor ? " by fd" : " by name");
      if (lists) {
        int error;
        std::vector<AclEntry> left = read_access_acl(file, &error);
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(has_extended_entries(left)) << file;
      }
    }
  }
}

// Inheritance can spoil a new file in two ways, by adding entries or by taking away mode bits. In
// the second case the default list allows the owner 5, so a file created with 0600 starts as 0400
// and must get its write bit back.
TEST_F(QsetAclOnFileSystem, CreatedFileLosesInheritedEntriesAndGetsExactMode) {
  uint32_t const no_id = static_cast<uint32_t>(ACL_UNDEFINED_ID);
  struct Case {
    char const *what;
    std::vector<AclEntry> default_list;
    bool inherited;  // the new file gets an extended list; else a mode short of 0600
  } const cases[] = {
      {"a list naming a user",
       {{ACL_USER_OBJ, 7, no_id},
        {ACL_USER, 7, 65534},
        {ACL_GROUP_OBJ, 5, no_id},
        {ACL_MASK, 7, no_id},
        {ACL_OTHER, 5, no_id}},
       true},
      // Equal to a mode, so the new file gets no list, only the bits it allows.
      {"a list that takes the owner's write away",
       {{ACL_USER_OBJ, 5, no_id}, {ACL_GROUP_OBJ, 5, no_id}, {ACL_OTHER, 5, no_id}},
       false},
  };
  int n = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string const inherit = dir_ + "/inherit" + std::to_string(n++);
    ASSERT_EQ(mkdir(inherit.c_str(), 0755), 0);
    if (write_acl_xattr(inherit, "system.posix_acl_default", c.default_list) != 0) {
      if (errno == EOPNOTSUPP)
        GTEST_SKIP() << "no access lists on this file system";
      FAIL() << strerror(errno);
    }
    std::string const file = inherit + "/file";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    int error;
    // Confirms that the directory had the intended effect before the step is judged.
    if (c.inherited)
      ASSERT_TRUE(has_extended_entries(read_access_acl(file, &error)));
    else
      ASSERT_EQ(mode_of(file), 0400u);

    EXPECT_EQ(qset_acl_created(file.c_str(), fd, 0600), 0) << strerror(errno);
    close(fd);
    EXPECT_FALSE(has_extended_entries(read_access_acl(file, &error)));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST_F(QsetAclOnFileSystem, CreatedFileKnownToHaveNoListIsNotLookedAt) {
  // The caller's word that the file inherited nothing is taken: a file that
  // did inherit entries keeps them then, which shows that nothing was read.
  std::string const inherit = dir_ + "/inherit";
  make_inheriting_dir(inherit);
  if (IsSkipped() || HasFatalFailure())
    return;
  struct Case {
    char const *what;
    // Passed on as the last argument of qset_acl_created; false is the caller's promise that there
    // is nothing to look for.
    bool may_have_list;
  } const cases[] = {{"may have a list", true}, {"known to have none", false}};
  int n = 0;
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string const file = inherit + "/file" + std::to_string(n++);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    int error;
    ASSERT_TRUE(has_extended_entries(read_access_acl(file, &error)));
    // The fourth argument is a mode in st_mode form, with the file type bit included.
    EXPECT_EQ(qset_acl_created(file.c_str(), fd, 0640, S_IFREG | 0600, c.may_have_list), 0)
        << strerror(errno);
    close(fd);
    // The entries survive exactly when the caller vouched for their absence.
    EXPECT_EQ(has_extended_entries(read_access_acl(file, &error)), !c.may_have_list);
    EXPECT_EQ(error, 0);
    // The mode is set either way.
    EXPECT_EQ(mode_of(file), 0640u);
  }
}

// The old mode must not show through: 06755 to 0755 has to clear both set-ID bits, and 0600 to
// 04755 has to add one.
TEST_F(QsetAclOnFileSystem, ModeIsExactWhateverSpecialBitsTheFileHad) {
  struct Case {
    mode_t before, mode;
  } const cases[] = {
      {06755, 0755}, {04755, 04755}, {0600, 04755}, {01777, 0700}, {02750, 02750}, {0777, 0},
  };
  std::string file = dir_ + "/file";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  for (auto const &c : cases) {
    for (int desc : {fd, -1}) {
      // Done for each form, since the pass by descriptor has already given the file its final
      // mode.
      ASSERT_EQ(chmod(file.c_str(), c.before), 0);
      // chmod may succeed and still drop the set-group-ID bit when the caller is not in the file's
      // group, so the starting mode is verified.
      ASSERT_EQ(mode_of(file), c.before);
      EXPECT_EQ(qset_acl(file.c_str(), desc, c.mode), 0);
      EXPECT_EQ(mode_of(file), c.mode)
          << std::oct << c.before << " -> " << c.mode << (desc == -1 ? " by name" : " by fd");
    }
  }
  close(fd);
}

}  // namespace
