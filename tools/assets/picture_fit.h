// Fitting a picture in the demo's nine colours into the loader's 3,000 bytes.
//
// The nine colours: 0 black, 1-7 the cyan shades, and white, which pixel values 8-15 all show
// (plane 3 set). Under white, planes 0-2 are free, and are chosen for the shortest stream.
//
// When the exact picture does not fit, the fit is a rate-distortion search: the picture of at
// most the budget's bytes whose error is least. The error of showing colour c at a pixel is
// the pixel's own (its costs, from picture_colour.h; or a table, for a target in the nine
// colours); the search minimises  error + lambda * bytes  with the plane coder's dynamic
// programme (picture_coder.h), and narrows lambda down, several values at a time, to the
// smallest whose stream meets the budget.
//
// A pixel's colour is its four bits across the planes, so the planes are not independent.
// The search takes them one at a time, each given the others:
//  1. plane 3 (white or not), pricing "not white" at the best of the eight other colours, as
//     if planes 0-2 could follow it anywhere;
//  2. plane 2 where plane 3 is clear, pricing each choice at the best its lower bits allow,
//     then plane 1 likewise, then plane 0 at its true price;
//  3. a sweep over planes 3, 2, 1, 0, each at its true price given the other three (no turn
//     can raise error + lambda * bytes: the plane's present bytes are among its choices);
//     from the search's second round on, each lambda also sweeps on from the best picture
//     found so far (at a lambda near it) and keeps whichever is better at its own lambda;
//  4. once lambda is found, the bytes left under the budget are spent plane by plane: each
//     plane, the others fixed, at the smaller lambda of its own that fills what is left.
// Steps 1-2 are one start; the target itself, each plane coded at its true price in turn, is
// another; each is searched, and the closer picture kept. `make bench` measures each step.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/assets/picture_asset.h"

namespace quimbel::assets {

inline constexpr int shown_colour_count = 9;
inline constexpr std::uint8_t white_colour = 8;

// The colour (0-8) of each of the 640x100 pixels, row by row.
using ColourPicture = std::vector<std::uint8_t>;

// errors[t][c]: what showing colour c costs where the target has colour t; zero on the
// diagonal, at most largest_bit_price.
using ErrorTable = std::array<std::array<std::int32_t, shown_colour_count>, shown_colour_count>;

// costs[i][c]: what showing colour c at pixel i costs, in the error table's units; at most
// largest_bit_price apart.
using PixelCosts = std::vector<std::array<std::int32_t, shown_colour_count>>;
PixelCosts costs_of(const ColourPicture& target, const ErrorTable& errors);
// Each pixel's cheapest colour (the lowest on a tie).
ColourPicture cheapest_colours(const PixelCosts& costs);

inline std::uint8_t colour_of_value(std::uint8_t value) {
  return value > white_colour ? white_colour : value;
}

struct CodedPicture {
  Planes planes{};
  std::vector<std::uint8_t> file;
  std::array<std::size_t, picture_plane_count> plane_bytes{};
};

// The shortest file that shows `target` exactly: plane 3 is its white, planes 0-2 its other
// colours' bits, free under white. `impossible_plane` names a plane whose last bytes the
// loader cannot write exactly (its last byte is written only by a run); -1 when none.
struct ExactPicture {
  CodedPicture picture;
  int impossible_plane = -1;
};
ExactPicture code_exactly(const ColourPicture& target);

// Why an exact picture is not a picture file of at most `budget` bytes; empty when it is.
std::string exact_shortfall(const ExactPicture& exact, std::size_t budget);

// Where step 3 starts from: steps 1-2, or the target itself with each plane coded at its
// true price in turn. Each is a local search and either can be caught in a poorer optimum
// (say a background of shade 1, 001, shown as shade 2, 010: changing either plane alone
// passes through black or shade 3), so the fit tries both and keeps the closer picture.
enum class FitStart { layered, target };

struct FitSettings {
  std::vector<FitStart> starts = {FitStart::layered, FitStart::target};
  int sweeps = 1;                  // sweeps of step 3 (more seldom help: measured)
  int first_round_sweeps = 0;      // in the search's first round, which only brackets lambda
  int lambdas_per_round = 4;       // values of lambda tried at once, on threads of their own
  int rounds = 8;                  // rounds of the search, each narrowing lambda's range
  std::size_t close_enough = 30;   // a search ends once it is this near the budget
  double narrow_enough = 1.05;     // or once lambda's range is this narrow (its ends' ratio)
  bool continue_from_best = true;  // each lambda also goes on from the best picture so far
  int fill_rounds = 2;             // rounds of step 4 for each plane (0: no step 4)
  // Each byte of a run whose byte mixes 0 and 1 bits is charged as this many file bytes, so
  // that a smooth area is not drawn as a dotted band (picture_coder.h); 0 for a dithered
  // target, whose pattern is the point.
  double mixed_run_bytes = 0.1;
  // Called after each round, with the round's number and the best fit so far (bytes, error).
  std::function<void(int round, std::size_t bytes, std::int64_t error)> progress;
};

struct FitResult {
  CodedPicture picture;
  std::int64_t error = 0;  // sum over the pixels, in the table's units
  double lambda = 0;       // the multiplier whose picture this is; 0 when exact
  bool exact = false;
};

// The exact picture when it fits in `budget` bytes; else the least error under the budget.
FitResult fit_picture(const ColourPicture& target, const ErrorTable& errors, std::size_t budget,
                      const FitSettings& settings = {});

// The least cost under the budget: the same search against each pixel's own costs.
FitResult fit_costs(const PixelCosts& costs, std::size_t budget, const FitSettings& settings = {});

// One evaluation of the search at a given lambda: steps 1-3 above.
FitResult fit_at(const ColourPicture& target, const ErrorTable& errors, double lambda,
                 FitStart start, int sweeps);

// The colours a set of planes shows.
ColourPicture colours_of(const Planes& planes);
std::int64_t picture_error(const ColourPicture& target, const ColourPicture& shown,
                           const ErrorTable& errors);

}  // namespace quimbel::assets
