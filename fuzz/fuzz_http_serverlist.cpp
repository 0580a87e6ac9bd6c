// Feeds bytes as the whole response to the server-list request: the HTTP parser first, then,
// when the response counts, its body through the list parser and the default sort, as the
// browser does with the public list.
#include <cstddef>
#include <cstdint>

#include "base/log.h"
#include "services/http.h"
#include "services/ping.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    log_level = LOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    http_request request;
    request.buffer.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    if (http_parse_response(request) != FETCH_DONE)
        return 0;
    std::vector<server_entry> entries = serverlist_parse(request.body());
    server_list_sort_default(entries);
    return 0;
}
