#pragma once
// The order in which a download tries its content servers: the page lists the direct server
// first and the proxy last, and the list is reversed when the cached country or the user's proxy
// setting asks for the proxy first. Decided where a start or resume command enters and handed to
// the install task as a plain value.

#include "core/app.h"

namespace velkarune::download {

struct UrlOrder {
  bool geo_says_ru = false;
  bool user_forces_proxy = false;

  bool proxy_first() const { return geo_says_ru || user_forces_proxy; }
};

// Reads the cached country and the proxy setting now.
UrlOrder current_url_order(App& app);

}  // namespace velkarune::download
