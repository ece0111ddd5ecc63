/* activation-token: prints one xdg-activation token of the Wayland session, as a desktop's
 * launcher (its panel, its application menu) obtains one for the program it starts. Asked with no
 * input event (no seat and serial), it is the compositor's own kind of token, which compositors
 * honour. Exits 1 with a message when the compositor offers no xdg-activation. */
#include <stdio.h>
#include <string.h>

#include <wayland-client.h>

#include "xdg-activation-v1-client-protocol.h"

static struct xdg_activation_v1* activation;
static char token[512];

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
  }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void done(void* data, struct xdg_activation_token_v1* object, const char* text) {
  (void)data;
  (void)object;
  snprintf(token, sizeof token, "%s", text);
}

static const struct xdg_activation_token_v1_listener token_listener = {done};

int main(void) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "activation-token: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!activation) {
    fprintf(stderr, "activation-token: the compositor offers no xdg_activation_v1\n");
    return 1;
  }
  struct xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
  xdg_activation_token_v1_add_listener(request, &token_listener, NULL);
  xdg_activation_token_v1_commit(request);
  while (token[0] == '\0') {
    if (wl_display_dispatch(display) < 0) {
      fprintf(stderr, "activation-token: the compositor went away\n");
      return 1;
    }
  }
  printf("%s\n", token);
  xdg_activation_token_v1_destroy(request);
  wl_display_disconnect(display);
  return 0;
}
