#pragma once

// The locales the tests read state texts under, as hosts set them with setlocale (LC_ALL, ""):
// "C", "C.UTF-8", and a UTF-8 locale of another language (German: a decimal comma) that the
// tests make themselves with localedef into a folder of their own.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace test_locales
{
    namespace detail
    {
        struct GeneratedLocale
        {
            std::filesystem::path folder;
            bool made = false;

            GeneratedLocale()
            {
                std::error_code error;
                folder = std::filesystem::temp_directory_path (error) / ("vesperine-locale-" + std::to_string (::getpid()));
                std::filesystem::create_directories (folder, error);
                const auto command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
                made = ! error && std::system (command.c_str()) == 0;
            }

            ~GeneratedLocale()
            {
                std::error_code error;
                std::filesystem::remove_all (folder, error);
            }
        };

        inline GeneratedLocale& generated()
        {
            static GeneratedLocale locale;
            return locale;
        }
    }

    constexpr const char* generatedName = "de_DE.UTF-8";

    inline std::vector<std::string> names() { return { "C", "C.UTF-8", generatedName }; }

    // Sets the whole locale for the scope, and the one before it again after it. The generated
    // one is looked up in its folder only (LOCPATH), which is set just for the lookup.
    class Scope
    {
    public:
        explicit Scope (const std::string& name)
            : previous (std::setlocale (LC_ALL, nullptr))
        {
            set = setLocale (name);
        }

        ~Scope() { setLocale (previous); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        bool isSet() const noexcept { return set; }

    private:
        std::string previous;
        bool set = false;

        static bool setLocale (const std::string& name)
        {
            if (name != generatedName)
                return std::setlocale (LC_ALL, name.c_str()) != nullptr;

            if (! detail::generated().made)
                return false;

            ::setenv ("LOCPATH", detail::generated().folder.c_str(), 1);
            const bool done = std::setlocale (LC_ALL, name.c_str()) != nullptr;
            ::unsetenv ("LOCPATH");
            return done;
        }
    };
}
