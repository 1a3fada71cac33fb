/*
 * Checks CheckLogin and AutoLogin against a real settings store in a temporary home. The fixture
 * opens the store and registers it through SetStore, which is how the functions under test find
 * it.
 */
#include "access/login.h"

#include "config/settings.h"
#include "config/settings_store.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_store = SettingsStore::open(StorePath(m_home.path()));
        ASSERT_TRUE(m_store);
        SetStore(m_store.get());
    }
    // Unregisters the store before the fixture's members are destroyed, so the global pointer is
    // not left dangling.
    void TearDown() override { SetStore(nullptr); }

    // Declared before m_store and therefore destroyed after it: the folder outlives the open
    // store.
    TempHome m_home;
    std::unique_ptr<SettingsStore> m_store;
};

}

TEST_F(LoginTest, AcceptsOnlyTheExactStoredCredentials)
{
    ASSERT_EQ(WriteUserName("admin"), 0);
    ASSERT_EQ(WritePassword("Secret1"), 0);
    struct Case {
        const char* user;
        const char* password;
        int expected;
    };
    const Case cases[] = {
        { "admin", "Secret1", 1 },
        { "admin", "secret1", -1 },
        { "Admin", "Secret1", -1 },
        { "admin", "", -1 },
        { "", "", -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckLogin(c.user, c.password), c.expected) << c.user << "/" << c.password;
    EXPECT_TRUE(AutoLogin());
}

TEST_F(LoginTest, MissingCredentialsRejectEveryLogin)
{
    EXPECT_EQ(CheckLogin("", ""), -1);
    EXPECT_FALSE(AutoLogin());
    // With a user name but no password stored, an empty password must not match the absent one.
    ASSERT_EQ(WriteUserName("admin"), 0);
    EXPECT_EQ(CheckLogin("admin", ""), -1) << "no stored password";
    EXPECT_FALSE(AutoLogin());
}

TEST(LoginWithoutStore, EmptyCredentialsDoNotGetIn)
{
    SetStore(nullptr);
    EXPECT_EQ(CheckLogin("", ""), -1);
    EXPECT_FALSE(AutoLogin());
}

}
