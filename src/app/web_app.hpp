#pragma once

#include "app/page_routes.hpp"
#include "app/web_server.hpp"

namespace quillfen {

class ControlApi;

// The local server's routes: the pages, then the control API; 404 for anything else.
// `api` must outlive the handler.
RequestHandler make_web_app(PageFiles pages, ControlApi& api);

}  // namespace quillfen
