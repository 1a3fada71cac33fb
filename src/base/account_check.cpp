#include "base/account_check.h"

#include <atomic>

namespace vistrel {

namespace {
// Written by the application's start and shutdown, read by whoever builds servers.
std::atomic<AccountCheck*> g_accounts { nullptr };
}

AccountCheck* StationAccounts() { return g_accounts.load(); }
void SetStationAccounts(AccountCheck* accounts) { g_accounts.store(accounts); }

}
