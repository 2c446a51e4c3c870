/*
 * Reads arbitrary bytes as a response in two ways that must give the same body, then passes a
 * parsed head on to the authorization and redirect code, where a resolved address may hold no
 * space or line break.
 */
#include "netclient/http/authorization.h"
#include "netclient/http/url.h"
#include "netclient/tests/response_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = vx::text_of({data, size});
    // One more than the size, so it is not zero for empty input.
    const vx::response_reading whole{text, size + 1};
    VX_CHECK(whole.body == vx::response_reading(text, 3).body);
    if (!whole.head)
        return 0;

    vx::http_authorization authorization;
    authorization.learn(*whole.head);
    (void)authorization.answer("user:secret", "GET", "/");
    if (const auto next =
            vx::zavuvoz_url::parse("http://host/a/b?c")->resolve(whole.head->header("location").value_or("")))
        VX_CHECK(next->to_string().find_first_of(" \r\n") == std::string::npos);
    return 0;
}
