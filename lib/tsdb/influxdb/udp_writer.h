// Writes of line-protocol text as UDP datagrams to an InfluxDB UDP listener. A datagram
// holds whole lines only, at most kDatagramSize bytes of them; a longer line goes alone.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace tsdb::influxdb {

class UdpWriter {
 public:
  static constexpr size_t kDatagramSize = 512;

  // "host:port"; throws Error when the address cannot be resolved or no socket opens.
  explicit UdpWriter(const std::string& address);
  ~UdpWriter();
  UdpWriter(const UdpWriter&) = delete;
  UdpWriter& operator=(const UdpWriter&) = delete;

  // Sends the lines (each ending in "\n"); throws Error when a datagram cannot be sent.
  void Send(std::string_view lines);
  void Close();

 private:
  void SendOne(std::string_view datagram);

  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace tsdb::influxdb
