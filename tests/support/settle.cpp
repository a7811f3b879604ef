/*
 * Turns a caught exception into display text, so settle.h's templates need no core/pageerror.h.
 */
#include "settle.h"

#include "core/pageerror.h"

namespace skein::test {

QString failureText(std::exception_ptr failure)
{
    return errorDisplayText(std::move(failure));
}

} // namespace skein::test
