// Publish throughput and publish-to-handler latency of small messages over MQTT
// (mosquitto on loopback) and RabbitMQ, beside the brokers' own baselines in the same run:
// mosquitto_pub reading messages from standard input, and a minimal rabbitmq-c publisher.
//
// The brokers come from CORE_TEST_MQTT / CORE_TEST_RABBITMQ; when those are unset the
// benchmark starts its own through scripts/services.sh and stops them at the end.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "lib/mq/factory.h"
#include "lib/mq/mq.h"

namespace {

// Sends the same 64-byte payload through the mq client and through the two baselines, so that the
// rates can be compared. Brokers supplies the addresses, Settings turns them into client settings,
// and Publish and RoundTrip hold the loops, which the small BM_ functions run for a given broker
// type. The first use of an address may start the brokers, and this happens before any timed loop.
const std::string kPayload(64, 'x');

// Starts the brokers once when the environment names none.
class Brokers {
 public:
  // The static object is made on the first call and destroyed at program exit, which is when
  // brokers started here are stopped.
  static Brokers& Get() {
    static Brokers brokers;
    return brokers;
  }
  const std::string& mqtt() const { return mqtt_; }
  const std::string& rabbit() const { return rabbit_; }

 private:
  Brokers() {
    const char* m = std::getenv("CORE_TEST_MQTT");
    const char* r = std::getenv("CORE_TEST_RABBITMQ");
    // Both variables are needed. If just one is set, it is ignored and both brokers are started.
    // On this early return `dir_` stays empty, which tells the destructor that there is nothing to
    // stop.
    if (m && r) {
      mqtt_ = m, rabbit_ = r;
      return;
    }
    // Two steps up from this source file: bench/mq_bench.cc gives bench, then the root that holds
    // scripts.
    std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
    char tmpl[] = "/tmp/core-bench-mq.XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array. `dir_` is set before the start command, so a start that fails halfway is still
    // stopped and its directory removed.
    dir_ = mkdtemp(tmpl);
    script_ = (root / "scripts/services.sh").string();
    if (std::system((script_ + " start " + dir_ + " mosquitto rabbitmq >/dev/null").c_str()) != 0) return;
    std::ifstream env(dir_ + "/env");
    for (std::string line; std::getline(env, line);) {
      auto take = [&](const std::string& name, std::string& out) {
        std::string prefix = "export " + name + "=";
        // rfind from position 0 is a starts-with test. A line "export CORE_TEST_MQTT=host:1883"
        // leaves "host:1883" in `mqtt_`; other lines change nothing.
        if (line.rfind(prefix, 0) == 0) out = line.substr(prefix.size());
      };
      take("CORE_TEST_MQTT", mqtt_);
      take("CORE_TEST_RABBITMQ", rabbit_);
    }
  }
  ~Brokers() {
    if (!dir_.empty()) {
      std::system((script_ + " stop " + dir_).c_str());
      std::filesystem::remove_all(dir_);
    }
  }

  std::string mqtt_, rabbit_, dir_, script_;
};

// Splits at the last colon: "host:5672" gives "host" and 5672. stoi throws if no number follows.
std::pair<std::string, int> HostPort(const std::string& address) {
  auto at = address.rfind(':');
  return {address.substr(0, at), std::stoi(address.substr(at + 1))};
}

// Fills in both brokers whatever the type, so both addresses must be valid even for a run that
// uses one.
settings::MQ Settings(const std::string& type) {
  settings::MQ s;
  s.mq_type = type;
  auto [mh, mp] = HostPort(Brokers::Get().mqtt());
  s.mqtt.host = mh, s.mqtt.port = mp, s.mqtt.order = true;
  auto [rh, rp] = HostPort(Brokers::Get().rabbit());
  s.rabbitmq.host = rh, s.rabbitmq.port = rp;
  s.rabbitmq.username = s.rabbitmq.password = "guest";
  s.rabbitmq.exchange = "core.bench";
  s.rabbitmq.queue = "core.bench";
  return s;
}

// Nothing subscribes here, so the rate is that of returning Publish calls, not of deliveries.
void Publish(benchmark::State& state, const std::string& type) {
  auto client = mq::NewMQ(Settings(type));
  for (auto _ : state) client->Publish(ctx::Background(), {"bench", "p", "publish"}, kPayload);
  state.SetItemsProcessed(state.iterations());
  client->Close();
}

// One message in flight: publish, then wait for the subscription's handler to see it.
void RoundTrip(benchmark::State& state, const std::string& type) {
  auto client = mq::NewMQ(Settings(type));
  std::mutex mu;
  std::condition_variable seen;
  uint64_t received = 0;
  // The handler refers to locals that are destroyed before `client`, so the client must be closed
  // before this function ends. That is why a lost message leaves the loop with break and still
  // reaches Close.
  client->Consume(ctx::Background(), {"bench", "p", "#"}, 3, [&](auto&, auto&, auto&) {
    std::lock_guard lock(mu);
    ++received;
    seen.notify_all();
  });
  uint64_t sent = 0;
  for (auto _ : state) {
    client->Publish(ctx::Background(), {"bench", "p", "latency"}, kPayload);
    ++sent;
    std::unique_lock lock(mu);
    // The wait tests the count, not the signal, so a message handled before the wait begins is not
    // missed.
    if (!seen.wait_for(lock, std::chrono::seconds(5), [&] { return received >= sent; })) {
      state.SkipWithError("message lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  client->Close();
}

void BM_MQTTPublish(benchmark::State& state) { Publish(state, "MQTT"); }
void BM_MQTTPublishToHandler(benchmark::State& state) { RoundTrip(state, "MQTT"); }
void BM_RabbitPublish(benchmark::State& state) { Publish(state, "RABBIT"); }
void BM_RabbitPublishToHandler(benchmark::State& state) { RoundTrip(state, "RABBIT"); }

// mosquitto_pub -l sends one message per line of its standard input over one connection.
void BM_MosquittoPubCommand(benchmark::State& state) {
  auto [host, port] = HostPort(Brokers::Get().mqtt());
  const int kLines = 1000;
  std::string command = "mosquitto_pub -q 0 -h " + host + " -p " + std::to_string(port) + " -t bench/p/cli -l";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) {
      state.SkipWithError("mosquitto_pub not found");
      break;
    }
    for (int i = 0; i < kLines; ++i) std::fprintf(pipe, "%s\n", kPayload.c_str());
    // pclose waits for the command to exit, so an iteration covers starting the process,
    // connecting and sending all 1000 lines. The item count is multiplied to match.
    if (pclose(pipe) != 0) {
      state.SkipWithError("mosquitto_pub failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The library alone: one connection, one channel, basic.publish in a loop.
void BM_RabbitCPublisher(benchmark::State& state) {
  auto [host, port] = HostPort(Brokers::Get().rabbit());
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  // The login is tried only once the socket is open. The socket belongs to the connection, so
  // destroying the connection on failure frees both.
  if (amqp_socket_open(socket, host.c_str(), port) != AMQP_STATUS_OK ||
      amqp_login(conn, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 10, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type !=
          AMQP_RESPONSE_NORMAL) {
    state.SkipWithError("cannot connect");
    amqp_destroy_connection(conn);
    return;
  }
  amqp_channel_open(conn, 1);
  amqp_get_rpc_reply(conn);
  // The exchange is declared durable. RabbitMQ refuses to declare an existing exchange again with
  // different properties, so these flags must agree with any other declaration of this name.
  amqp_exchange_declare(conn, 1, amqp_cstring_bytes("core.bench"), amqp_cstring_bytes("topic"), 0, 1, 0, 0,
                        amqp_empty_table);
  amqp_get_rpc_reply(conn);
  amqp_basic_properties_t props;
  // The flags say which properties are sent; the fields left unset in this struct are not read.
  // Delivery mode 1 means the message is not persistent.
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG | AMQP_BASIC_DELIVERY_MODE_FLAG;
  props.content_type = amqp_cstring_bytes("text/plain");
  props.delivery_mode = 1;
  // Points into kPayload without a copy. The cast is needed because the library's type has no
  // const form; publishing only reads the bytes.
  amqp_bytes_t body{kPayload.size(), const_cast<char*>(kPayload.data())};
  for (auto _ : state) {
    amqp_basic_publish(conn, 1, amqp_cstring_bytes("core.bench"), amqp_cstring_bytes("bench.p.raw"), 0, 0, &props,
                       body);
  }
  state.SetItemsProcessed(state.iterations());
  amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
}

// Rates use wall-clock time, since brokers and the mosquitto_pub process work outside this
// process's CPU time.
BENCHMARK(BM_MQTTPublish)->UseRealTime();
BENCHMARK(BM_MosquittoPubCommand)->UseRealTime();
BENCHMARK(BM_MQTTPublishToHandler)->UseRealTime();
BENCHMARK(BM_RabbitPublish)->UseRealTime();
BENCHMARK(BM_RabbitCPublisher)->UseRealTime();
BENCHMARK(BM_RabbitPublishToHandler)->UseRealTime();

}  // namespace
