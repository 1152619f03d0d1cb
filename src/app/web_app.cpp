/*
 * Joins the page routes and the control API into one handler; a nullopt from one passes the
 * request on to the next.
 */
#include "app/web_app.hpp"

#include "app/control_api.hpp"

namespace quillfen {

RequestHandler make_web_app(PageFiles pages, ControlApi& api) {
    // The closure owns pages.
    return [pages = std::move(pages), &api](const HttpRequest& request) {
        if (std::optional<HttpAnswer> page = serve_page(pages, request)) return std::move(*page);
        if (std::optional<HttpAnswer> answer = api.handle(request)) return std::move(*answer);
        return HttpAnswer::error(404, "Not found");
    };
}

}  // namespace quillfen
