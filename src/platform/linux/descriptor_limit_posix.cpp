/*
 * Lifts the soft RLIMIT_NOFILE to the hard one; a failure is ignored and leaves the limit
 * unchanged.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace quillfen {

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace quillfen
