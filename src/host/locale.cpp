/*
 * Puts the process into the environment's character locale just long enough to read its character
 * set, then restores the earlier one.
 */
#include "host/locale.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <strings.h>

namespace tovik::host {

bool locale_is_utf8() {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    // Copied, since the next setlocale call may overwrite the string returned.
    std::string previous = saved ? saved : "C";
    bool utf8 = false;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset != nullptr &&
               (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
    } else {
        // The named locale is not installed: judge by its name, as a
        // terminal emulator set up for it would.
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(name);
            if (value != nullptr && *value != '\0') {
                std::string v = value;
                // Searched for, not compared whole, as the value also holds language and modifier:
                // de_DE.UTF-8@euro.
                utf8 = v.find("UTF-8") != std::string::npos ||
                       v.find("utf8") != std::string::npos || v.find("UTF8") != std::string::npos ||
                       v.find("utf-8") != std::string::npos;
                // The first variable that is not empty decides: LC_ALL=xx_XX gives false even with
                // LANG=en_US.UTF-8.
                break;
            }
        }
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    return utf8;
}

} // namespace tovik::host
