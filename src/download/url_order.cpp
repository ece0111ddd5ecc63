/*
 * Takes both reasons for proxy-first once per call; the result is a snapshot that later changes do
 * not touch.
 */
#include "download/url_order.h"

#include "settings/service.h"
#include "system/geolocation.h"

namespace velkarune::download {

UrlOrder current_url_order(App& app) {
  return UrlOrder{.geo_says_ru = system::cached_geo_is_ru(),
                  .user_forces_proxy = settings::read_force_russian_proxy(app)};
}

}  // namespace velkarune::download
