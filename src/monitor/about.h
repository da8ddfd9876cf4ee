// The about box's text that is made at run time: the credit line, kept in
// the program in a scrambled form so that it does not stand in the binary
// as plain text. No Qt: each front end shows it.
#ifndef DRELMAR_MONITOR_ABOUT_H_
#define DRELMAR_MONITOR_ABOUT_H_

#include <string>

namespace drelmar {

// "Сделано командой Drelmar Monitor" (UTF-8), unscrambled (UnscrambleText)
// from the Windows-1251 bytes it is kept in; the same at every opening.
std::string CreditLine();

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_ABOUT_H_
