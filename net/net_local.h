// net_local.h -- private to net/: the client's packet builders and the
// handlers of the server's packets and reliable sub-messages.
#pragma once

#include "net/net.h"

// Sends one datagram to the server; "sendto error (%.100s)" on a named
// failure. True when it left.
bool client_send(net_client *c, const uint8_t *data, size_t length);
// The periodic packet of the current state (contact, client info, acks,
// waiting, restart, disconnect).
void client_send_periodic(net_client *c);
// A reliable sub-message from the server, in order.
void client_handle_reliable(void *ctx, const uint8_t *body, size_t length);
// The text commands of reliable type 24.
void client_handle_command(net_client *c, const char *text, size_t length);
// Sends the script message to every registered handler.
void script_handlers_call(const char *text, size_t length);
