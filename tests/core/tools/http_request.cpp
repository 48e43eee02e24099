/*
 * Sends one HTTP/1.1 request to a port on this machine over a plain socket and reads back the
 * status and the body. Connecting, sending, reading and parsing follow each other in one function,
 * and each call has its own socket. The result is empty when the connection fails or the answer
 * doesn't begin like HTTP/1.1.
 */
#include "http_request.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellomar::test {

std::optional<HttpReply> http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                      const std::vector<std::pair<std::string, std::string>>& headers,
                                      const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // send may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL turns a
  // closed connection into an error here instead of a signal that would end the test program.
  for (std::size_t done = 0; done < request.size();) {
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string in;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<std::size_t>(n));
    // Stop once the whole body named by Content-Length is here.
    auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto at = in.find("Content-Length: ");
    if (at == std::string::npos || at > end) at = in.find("content-length: ");
    if (at != std::string::npos && at < end) {
      // "Content-Length: " has 16 characters, and stoul stops at the line end after the digits.
      // With the blank line found at 100 and a length of 20, reading stops at 124 bytes.
      std::size_t length = std::stoul(in.substr(at + 16));
      if (in.size() >= end + 4 + length) break;
    }
  }
  ::close(fd);
  // "HTTP/1.1 200" is 12 characters long, with the status code at positions 9 to 11.
  if (in.size() < 12 || !in.starts_with("HTTP/1.1 ")) return std::nullopt;
  HttpReply reply;
  reply.status = std::stoi(in.substr(9, 3));
  auto end = in.find("\r\n\r\n");
  if (end != std::string::npos) reply.body = in.substr(end + 4);
  return reply;
}

}  // namespace vellomar::test
