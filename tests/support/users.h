// Accounts for the tests that run the program as users other than root and
// give files to another owner: two users and a group they share. POSIX only.
//
// They are made once per test process when missing (groupadd and useradd,
// which need root), as system accounts without a home or a login shell, and
// are left in place afterwards: the next test process finds them made, and
// test processes running side by side never take them from one another.
#ifndef DEMOPREP_TESTS_SUPPORT_USERS_H_
#define DEMOPREP_TESTS_SUPPORT_USERS_H_

#include <sys/types.h>

#include <string>

#include "support/scratch.h"

namespace demoprep {

struct TestAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // its own group, named like it
};

struct TestAccounts {
  TestAccount first;   // demoprep-a
  TestAccount second;  // demoprep-b
  gid_t shared = 0;    // demoprep-shared, which both belong to
};

// The accounts, or nullptr with `*refusal` saying why this machine cannot
// have them (the tests do not run as root, say).
const TestAccounts* Accounts(std::string* refusal);

// `account` for RunChild, with its own group and the shared one.
ChildUser AsUser(const TestAccount& account, const TestAccounts& accounts);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_USERS_H_
