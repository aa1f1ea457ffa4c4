/*
 * Looks up two system users and the group they share, and makes whichever is missing with groupadd
 * and useradd. The group comes first, because useradd is told to add each user to it. A command's
 * exit status is ignored: only a fresh lookup decides, so losing a race to another process still
 * counts as success.
 */
#include "support/users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace demoprep {

namespace {

constexpr const char* kSharedGroup = "demoprep-shared";

void Quietly(const std::string& command) {
  (void)std::system((command + " >/dev/null 2>&1").c_str());
}

// Test processes started side by side may make the same account at once;
// the one that loses, or finds the account files locked, looks again.
template <typename Find, typename Make>
auto FindOrMake(Find find, Make make) -> decltype(find()) {
  // Fifty rounds with pauses of 100 ms give up after about 5 seconds of sleep, plus the time the
  // commands take.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (auto found = find()) return found;
    make();
    if (auto found = find()) return found;
    ::usleep(100 * 1000);
  }
  return {};
}

std::optional<gid_t> SharedGroup() {
  return FindOrMake(
      []() -> std::optional<gid_t> {
        const group* found = ::getgrnam(kSharedGroup);
        if (found == nullptr) return std::nullopt;
        // The next lookup may overwrite the entry, so the id is copied out.
        return found->gr_gid;
      },
      [] { Quietly(std::string("groupadd --system ") + kSharedGroup); });
}

std::optional<TestAccount> User(const std::string& name) {
  return FindOrMake(
      [&]() -> std::optional<TestAccount> {
        const passwd* found = ::getpwnam(name.c_str());
        if (found == nullptr) return std::nullopt;
        return TestAccount{name, found->pw_uid, found->pw_gid};
      },
      [&] {
        Quietly(
            "useradd --system --no-create-home --home-dir /nonexistent "
            "--shell /usr/sbin/nologin --user-group --groups " +
            std::string(kSharedGroup) + " " + name);
      });
}

}  // namespace

const TestAccounts* Accounts(std::string* refusal) {
  // The lambda below runs once per process, so its reason is kept too: a later call repeats it
  // without a new attempt.
  static std::string why;
  static const std::optional<TestAccounts> accounts =
      []() -> std::optional<TestAccounts> {
    if (::geteuid() != 0) {
      why =
          "the tests do not run as root: they can neither make test users "
          "nor run the program as one";
      return std::nullopt;
    }
    std::optional<gid_t> shared = SharedGroup();
    if (!shared) {
      why = std::string("groupadd could not make the group ") + kSharedGroup;
      return std::nullopt;
    }
    std::optional<TestAccount> first = User("demoprep-a");
    std::optional<TestAccount> second = User("demoprep-b");
    if (!first || !second) {
      why = "useradd could not make the users demoprep-a and demoprep-b";
      return std::nullopt;
    }
    return TestAccounts{*first, *second, *shared};
  }();
  // The refusal is written only on failure, and the pointer must not be null then.
  if (!accounts) {
    *refusal = why;
    return nullptr;
  }
  // Points into the static, so it stays valid between calls.
  return &*accounts;
}

ChildUser AsUser(const TestAccount& account, const TestAccounts& accounts) {
  return {account.uid, account.gid, {account.gid, accounts.shared}};
}

}  // namespace demoprep
