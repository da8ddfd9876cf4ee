// Rows as a round leaves them, made in code for the tests of what the
// window does with its rows, whichever front end or none draws them.
#ifndef DRELMAR_TESTS_SUPPORT_ROWS_H_
#define DRELMAR_TESTS_SUPPORT_ROWS_H_

#include <string>

#include "polling/pollstate.h"

namespace drelmar::testing {

// Adds `count` rows at 10.0.0.5 from port 27015 on, after those `state`
// holds: the first row of all with texts a hostile server might send
// (what a shell or a substitution would act on), then plain ones. Makes
// the redraw request, as a pass that took them in does.
inline void AddRows(PollState& state, int count) {
  for (int j = 0; j < count; ++j) {
    TServerInfo& row = state.rows.emplace_back();
    row.ip = {10, 0, 0, 5};
    row.port = static_cast<std::uint16_t>(27015 + state.rows.size() - 1);
    row.name = state.rows.size() == 1 ? "$(touch pwned)" : "row" + std::to_string(j);
    row.world = "; rm -rf ~";
    row.ver = "`touch pwned`";
    row.players = "%a\n";
    row.cnum = 1;
    row.cmax = 16;
  }
  state.RedrawServerList();
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_ROWS_H_
