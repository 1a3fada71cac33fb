// What an account's login costs: the slow hash of a first login (and of
// every wrong one), and the remembered login that HTTP Basic repeats with
// every request.

#include "access/account_book.h"
#include "access/accounts.h"
#include "access/password_hash.h"
#include "config/settings_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vistrel {
namespace {

void BM_PasswordHash(benchmark::State& state)
{
    const std::string record = MakePasswordHash("ogrodowa-7");
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyPasswordHash("ogrodowa-7", record));
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond);

class Book {
public:
    Book()
    {
        char folder[] = "/tmp/vistrel-bench-accounts-XXXXXX";
        m_folder = ::mkdtemp(folder);
        auto store = SettingsStore::open(StorePath(m_folder));
        WriteAccount(*store, { "anna", AccountRole::Viewer, 0b1, MakePasswordHash("ogrodowa-7") });
        m_book = std::make_unique<AccountBook>(store->path());
    }
    ~Book() { std::filesystem::remove_all(m_folder); }
    AccountBook& book() { return *m_book; }

private:
    std::string m_folder;
    std::unique_ptr<AccountBook> m_book;
};

void BM_RememberedLogin(benchmark::State& state)
{
    Book book;
    book.book().check("anna", "ogrodowa-7");
    for (auto _ : state)
        benchmark::DoNotOptimize(book.book().check("anna", "ogrodowa-7"));
}
BENCHMARK(BM_RememberedLogin)->Unit(benchmark::kMicrosecond);

void BM_WrongPassword(benchmark::State& state)
{
    Book book;
    for (auto _ : state)
        benchmark::DoNotOptimize(book.book().check("anna", "ogrodowa-8"));
}
BENCHMARK(BM_WrongPassword)->Unit(benchmark::kMillisecond);

}
}

BENCHMARK_MAIN();
