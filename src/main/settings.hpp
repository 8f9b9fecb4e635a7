#pragma once

#include <cstddef>
#include <string>

namespace zorvan::main {

// Settings this package reads from the environment, after the
// configuration file was loaded into it.
struct Settings {
  std::string app_name;     // uyg_adi
  std::string port;         // port_as_string
  int workers = 0;          // isci_sayisi: worker processes; 0 = one per logical processor
  std::size_t pool_threads; // is_havuzu_boyutu: threads for blocking work per worker
};

// Reads the settings; throws std::runtime_error naming a malformed one.
Settings read_settings();

// Parses a TCP port text ("8080"); throws on anything else.
unsigned short parse_port(const std::string& text);

}  // namespace zorvan::main
