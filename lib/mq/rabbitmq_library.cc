// The RabbitMQ client library is opened on the first connection of that kind, not with the
// process: only deployments whose queue is RabbitMQ use it. Each entry point the folder
// calls is defined here under its own name and forwards to the library's.
#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <cstdarg>

#include "lib/lazy_library/lazy_library.h"

namespace mq::rabbit_library {

const lazy::Library& RabbitLibrary() {
  static const lazy::Library library("librabbitmq.so.4", "RabbitMQ客户端库加载失败,");
  return library;
}

}  // namespace mq::rabbit_library

// The library's constant, an empty table.
extern "C" const amqp_table_t amqp_empty_table = {0, nullptr};

#define RABBIT_ENTRY(ret, name, params, args) LAZY_ENTRY(mq::rabbit_library::RabbitLibrary, ret, name, params, args)

RABBIT_ENTRY(amqp_basic_cancel_ok_t *, amqp_basic_cancel, (amqp_connection_state_t state, amqp_channel_t channel, amqp_bytes_t consumer_tag), (state, channel, consumer_tag))
RABBIT_ENTRY(amqp_basic_consume_ok_t *, amqp_basic_consume, (amqp_connection_state_t state, amqp_channel_t channel, amqp_bytes_t queue, amqp_bytes_t consumer_tag, amqp_boolean_t no_local, amqp_boolean_t no_ack, amqp_boolean_t exclusive, amqp_table_t arguments), (state, channel, queue, consumer_tag, no_local, no_ack, exclusive, arguments))
RABBIT_ENTRY(int, amqp_basic_publish, (amqp_connection_state_t state, amqp_channel_t channel, amqp_bytes_t exchange, amqp_bytes_t routing_key, amqp_boolean_t mandatory, amqp_boolean_t immediate, struct amqp_basic_properties_t_ const *properties, amqp_bytes_t body), (state, channel, exchange, routing_key, mandatory, immediate, properties, body))
RABBIT_ENTRY(amqp_basic_qos_ok_t *, amqp_basic_qos, (amqp_connection_state_t state, amqp_channel_t channel, uint32_t prefetch_size, uint16_t prefetch_count, amqp_boolean_t global), (state, channel, prefetch_size, prefetch_count, global))
RABBIT_ENTRY(amqp_rpc_reply_t, amqp_channel_close, (amqp_connection_state_t state, amqp_channel_t channel, int code), (state, channel, code))
RABBIT_ENTRY(amqp_channel_open_ok_t *, amqp_channel_open, (amqp_connection_state_t state, amqp_channel_t channel), (state, channel))
RABBIT_ENTRY(amqp_rpc_reply_t, amqp_connection_close, (amqp_connection_state_t state, int code), (state, code))
RABBIT_ENTRY(amqp_rpc_reply_t, amqp_consume_message, (amqp_connection_state_t state, amqp_envelope_t *envelope, const struct timeval *timeout, int flags), (state, envelope, timeout, flags))
RABBIT_ENTRY(amqp_bytes_t, amqp_cstring_bytes, (char const *cstr), (cstr))
RABBIT_ENTRY(int, amqp_destroy_connection, (amqp_connection_state_t state), (state))
RABBIT_ENTRY(void, amqp_destroy_envelope, (amqp_envelope_t *envelope), (envelope))
RABBIT_ENTRY(const char *, amqp_error_string2, (int err), (err))
RABBIT_ENTRY(amqp_exchange_declare_ok_t *, amqp_exchange_declare, (amqp_connection_state_t state, amqp_channel_t channel, amqp_bytes_t exchange, amqp_bytes_t type, amqp_boolean_t passive, amqp_boolean_t durable, amqp_boolean_t auto_delete, amqp_boolean_t internal, amqp_table_t arguments), (state, channel, exchange, type, passive, durable, auto_delete, internal, arguments))
RABBIT_ENTRY(amqp_rpc_reply_t, amqp_get_rpc_reply, (amqp_connection_state_t state), (state))
RABBIT_ENTRY(void, amqp_maybe_release_buffers, (amqp_connection_state_t state), (state))
RABBIT_ENTRY(amqp_connection_state_t, amqp_new_connection, (void), ())
RABBIT_ENTRY(amqp_queue_bind_ok_t *, amqp_queue_bind, (amqp_connection_state_t state, amqp_channel_t channel, amqp_bytes_t queue, amqp_bytes_t exchange, amqp_bytes_t routing_key, amqp_table_t arguments), (state, channel, queue, exchange, routing_key, arguments))
RABBIT_ENTRY(amqp_queue_declare_ok_t *, amqp_queue_declare, (amqp_connection_state_t state, amqp_channel_t channel, amqp_bytes_t queue, amqp_boolean_t passive, amqp_boolean_t durable, amqp_boolean_t exclusive, amqp_boolean_t auto_delete, amqp_table_t arguments), (state, channel, queue, passive, durable, exclusive, auto_delete, arguments))
RABBIT_ENTRY(int, amqp_send_method, (amqp_connection_state_t state, amqp_channel_t channel, amqp_method_number_t id, void *decoded), (state, channel, id, decoded))
RABBIT_ENTRY(int, amqp_simple_wait_frame, (amqp_connection_state_t state, amqp_frame_t *decoded_frame), (state, decoded_frame))
RABBIT_ENTRY(int, amqp_simple_wait_frame_noblock, (amqp_connection_state_t state, amqp_frame_t *decoded_frame, const struct timeval *tv), (state, decoded_frame, tv))
RABBIT_ENTRY(int, amqp_socket_open_noblock, (amqp_socket_t *self, const char *host, int port, const struct timeval *timeout), (self, host, port, timeout))
RABBIT_ENTRY(amqp_socket_t *, amqp_tcp_socket_new, (amqp_connection_state_t state), (state))
RABBIT_ENTRY(int, amqp_socket_get_sockfd, (amqp_socket_t *self), (self))

#undef RABBIT_ENTRY

// Variadic: the SASL method says what follows (PLAIN: user and password; EXTERNAL: the identity).
extern "C" amqp_rpc_reply_t amqp_login(amqp_connection_state_t state, char const* vhost, int channel_max,
                                       int frame_max, int heartbeat, amqp_sasl_method_enum sasl_method, ...) {
  static const auto entry =
      reinterpret_cast<decltype(&amqp_login)>(mq::rabbit_library::RabbitLibrary().Entry("amqp_login"));
  va_list rest;
  va_start(rest, sasl_method);
  const char* first = va_arg(rest, const char*);
  const char* second = sasl_method == AMQP_SASL_METHOD_PLAIN ? va_arg(rest, const char*) : nullptr;
  va_end(rest);
  if (sasl_method == AMQP_SASL_METHOD_PLAIN) {
    return entry(state, vhost, channel_max, frame_max, heartbeat, sasl_method, first, second);
  }
  return entry(state, vhost, channel_max, frame_max, heartbeat, sasl_method, first);
}
