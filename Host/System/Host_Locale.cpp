/*
 * Hands each thread a locale object built from the environment and reused until the watched
 * variables change. Each request computes a key from them and compares it with the stored one. A
 * difference, or no locale yet, frees the old object before a new one is made.
 */
#include "Host/System/Host_Locale.h"

#include <cstdlib>
#include <string>

namespace {
class UserLocaleCache {
public:
    UserLocaleCache() = default;
    UserLocaleCache(const UserLocaleCache&) = delete;
    UserLocaleCache& operator=(const UserLocaleCache&) = delete;
    ~UserLocaleCache() { Drop(); }

    locale_t Get() {
        std::string key = Key();
        if (m_locale == static_cast<locale_t>(0) || key != m_key) {
            Drop();
            m_locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
            if (m_locale == static_cast<locale_t>(0)) m_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
            m_key = std::move(key);
        }
        return m_locale;
    }

private:
    static std::string Key() {
        std::string key;
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_TIME", "LANG"}) {
            const char* value = std::getenv(name);
            // The terminator after each value keeps positions apart: "de" in LC_TIME alone and in
            // LANG alone give different keys. Unset and empty variables count as equal.
            key.append(value != nullptr ? value : "").push_back('\0');
        }
        return key;
    }
    void Drop() {
        if (m_locale != static_cast<locale_t>(0)) freelocale(m_locale);
        m_locale = static_cast<locale_t>(0);
    }

    locale_t m_locale = static_cast<locale_t>(0);
    std::string m_key;
};
}  // namespace

locale_t Host_UserLocale() {
    thread_local UserLocaleCache cache;
    return cache.Get();
}
