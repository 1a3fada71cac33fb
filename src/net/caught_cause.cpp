#include "net/caught_cause.h"

#include <exception>

namespace vistrel {

std::string CaughtCause()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "nieznany wyjatek";
    }
}

}
