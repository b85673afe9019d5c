// SPDX-License-Identifier: GPL-2.0-or-later
// Reads a run's text trace back as the signal layer's operations, so that tests can
// state what a chip operation does in the terms of its sequence ("cm 93", "sea 8000",
// "spi ac=53") and, at the same time, check that every port access belongs to one of
// them with exactly its register values and settling-read counts.
//
// Tokens:
//   reset start | reset exit | reset powerdown   the three forms of the adapter reset
//   cm XX        cmreg (command latch := XX)
//   sea XXXX     sea (address latch := XXXX)
//   out XX       lptout on its own
//   stb+ / stb-  setstb(true) / setstb(false)
//   in XX        lptin, and the byte it returned
//   spi XX=YY    spi_io of XX, which returned YY
//   R N          N status reads in a row outside the operations above
//   T N, B H M   a wait, a tone
//   ? LINE       an access that fits none of these (a test comparing tokens fails)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chip_trace {

// `base` is the port's data register; `spidelay` the configured SPI delay; `access_ns`
// the port's time per access (0: the suite's), below 1 us the settling accesses the
// signal layer adds at the edges are taken as part of the operations.
std::vector<std::string> parse(const std::vector<std::string>& trace, uint16_t base = 0x278,
                               unsigned spidelay = 0, unsigned access_ns = 0);

// The tokens that do not fit (empty when every access belongs to an operation).
std::vector<std::string> stray(const std::vector<std::string>& tokens);

// The tokens from the first one equal to `from` (inclusive) up to the first `to`
// after it (exclusive; to the end if there is none).
std::vector<std::string> between(const std::vector<std::string>& tokens, const std::string& from,
                                 const std::string& to);

// The exit handler's zeroing of the latches, on port 2 (0x278): single direct writes,
// the command latch taking only 0x40.
extern const std::vector<std::string> kExitReset;

// The waits of a trace, in order (the N of each "T N").
std::vector<unsigned> waits(const std::vector<std::string>& trace);

// How many tokens equal `token`, or begin with it when it ends in '*'.
size_t count(const std::vector<std::string>& tokens, const std::string& token);

// The bytes sent by the spi tokens, and those they returned.
std::vector<uint8_t> spi_sent(const std::vector<std::string>& tokens);
std::vector<uint8_t> spi_received(const std::vector<std::string>& tokens);

}  // namespace chip_trace
