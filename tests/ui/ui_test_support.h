/*
 * Gives a UI test its own settings store on disk and makes it the process-wide one. SetUp
 * registers the store before loading the general settings from it, and TearDown clears both before
 * the folder goes.
 */
#pragma once

#include "base/language.h"
#include "config/settings.h"
#include "config/settings_store.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace vistrel {

// A real settings store in a fresh temporary folder, made the process's
// store for the test; Polish, as the station starts by default.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::Polish);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep test programs that run side by side out of each
        // other's folders.
        m_folder = std::filesystem::temp_directory_path()
            / ("vistrel-ui-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        m_store = SettingsStore::open((m_folder / "Vistrel.reg").string());
        ASSERT_NE(m_store, nullptr);
        SetStore(m_store.get());
        GeneralSettings general;
        ASSERT_EQ(LoadGeneralSettings(general, {}), 0);
    }

    void TearDown() override
    {
        SetGeneral(GeneralSettings {});
        // SetStore was given a bare pointer, so it is cleared before the store behind it is
        // destroyed.
        SetStore(nullptr);
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    void storeCredentials(const std::string& user, const std::string& password)
    {
        ASSERT_EQ(WriteUserName(user), 0);
        ASSERT_EQ(WritePassword(password), 0);
    }

    std::filesystem::path m_folder;
    std::unique_ptr<SettingsStore> m_store;
};

}
