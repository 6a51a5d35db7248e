#include "tools/assets/picture_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include "tools/assets/picture_coder.h"

namespace quimbel::assets {
namespace {

constexpr std::size_t pixel_count = static_cast<std::size_t>(picture_width) * picture_height;
constexpr int bits_per_byte = 8;

// Pixel k * 8 + j (row by row) is bit j of byte k in every plane, the most significant bit
// leftmost: 640 pixels a row are 80 bytes a row.
static_assert(row_bytes * bits_per_byte == picture_width);

void set_plane(std::vector<std::uint8_t>& values, int plane, std::span<const std::uint8_t> bytes) {
  const auto bit = static_cast<std::uint8_t>(1 << plane);
  for (std::size_t k = 0; k < bytes.size(); ++k)
    for (int j = 0; j < bits_per_byte; ++j) {
      std::uint8_t& v = values[k * bits_per_byte + j];
      v = static_cast<std::uint8_t>(bytes[k] & (0x80 >> j) ? v | bit : v & ~bit);
    }
}

std::string plane_sizes(const std::array<std::size_t, picture_plane_count>& sizes) {
  std::string text;
  for (int p = 0; p < picture_plane_count; ++p)
    text += (p ? ", " : "") + grouped(static_cast<long long>(sizes[p]));
  return text;
}

CodedPicture assemble(const std::array<std::vector<std::uint8_t>, picture_plane_count>& bytes,
                      const std::array<std::vector<std::uint8_t>, picture_plane_count>& streams) {
  CodedPicture coded;
  for (int p = 0; p < picture_plane_count; ++p) {
    std::copy(bytes[p].begin(), bytes[p].end(), coded.planes[p].begin());
    coded.file.insert(coded.file.end(), streams[p].begin(), streams[p].end());
    coded.plane_bytes[p] = streams[p].size();
  }
  return coded;
}

}  // namespace

ColourPicture colours_of(const Planes& planes) {
  ColourPicture colours = pixels_from_planes(planes);
  for (auto& v : colours) v = colour_of_value(v);
  return colours;
}

std::int64_t picture_error(const ColourPicture& target, const ColourPicture& shown,
                           const ErrorTable& errors) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < target.size(); ++i) sum += errors[target[i]][shown[i]];
  return sum;
}

PixelCosts costs_of(const ColourPicture& target, const ErrorTable& errors) {
  PixelCosts costs(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) costs[i] = errors[target[i]];
  return costs;
}

ColourPicture cheapest_colours(const PixelCosts& costs) {
  ColourPicture colours(costs.size());
  for (std::size_t i = 0; i < costs.size(); ++i)
    colours[i] = static_cast<std::uint8_t>(std::min_element(costs[i].begin(), costs[i].end()) -
                                           costs[i].begin());
  return colours;
}

ExactPicture code_exactly(const ColourPicture& target) {
  std::array<std::vector<std::uint8_t>, picture_plane_count> bytes;
  std::array<std::vector<std::uint8_t>, picture_plane_count> streams;
  Plane white{};
  for (std::size_t i = 0; i < pixel_count; ++i)
    if (target[i] == white_colour) white[i / bits_per_byte] |= 0x80 >> (i % bits_per_byte);
  Plane keep;
  for (std::size_t k = 0; k < keep.size(); ++k) keep[k] = static_cast<std::uint8_t>(~white[k]);
  ExactPicture exact;
  for (int p = 0; p < picture_plane_count; ++p) {
    Plane plane{};
    if (p == 3) {
      plane = white;
    } else {
      for (std::size_t i = 0; i < pixel_count; ++i)
        if (target[i] != white_colour && (target[i] >> p & 1))
          plane[i / bits_per_byte] |= 0x80 >> (i % bits_per_byte);
    }
    ExactPlane code;
    if (!code_plane_exactly(plane, p == 3 ? std::span<const std::uint8_t>{} : keep, code)) {
      exact.impossible_plane = p;
      return exact;
    }
    bytes[p] = std::move(code.bytes);
    streams[p] = std::move(code.stream);
  }
  exact.picture = assemble(bytes, streams);
  return exact;
}

std::string exact_shortfall(const ExactPicture& exact, std::size_t budget) {
  if (exact.impossible_plane >= 0)
    return "plane " + std::to_string(exact.impossible_plane) +
           " cannot be coded exactly: the loader writes a plane's last byte only with a run, "
           "so the picture's last three bytes (the 24 pixels at the right end of row 99) must "
           "be equal in this plane, or its last byte zero";
  if (exact.picture.file.size() > budget)
    return "the exact picture needs " + grouped(static_cast<long long>(exact.picture.file.size())) +
           " bytes coded (planes 0-3: " + plane_sizes(exact.picture.plane_bytes) +
           "); the loader reads " + grouped(static_cast<long long>(budget));
  return "";
}

namespace {

// A fit in progress: every pixel's value, and the code of each plane.
struct FitState {
  std::vector<std::uint8_t> values = std::vector<std::uint8_t>(pixel_count, 0);
  std::array<PlaneCode, picture_plane_count> codes;

  std::size_t bytes() const {
    std::size_t n = 0;
    for (const auto& c : codes) n += c.stream.size();
    return n;
  }
  void take(int plane, PlaneCode&& code) {
    set_plane(values, plane, code.bytes);
    codes[plane] = std::move(code);
  }
};

std::int64_t error_of(const FitState& state, const PixelCosts& costs) {
  std::int64_t error = 0;
  for (std::size_t i = 0; i < pixel_count; ++i) error += costs[i][colour_of_value(state.values[i])];
  return error;
}

// What setting each pixel's bit in `plane` costs, the other three planes as they are.
void true_prices(const FitState& state, int plane, const PixelCosts& costs,
                 std::vector<std::int32_t>& price) {
  const auto bit = static_cast<std::uint8_t>(1 << plane);
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const auto& e = costs[i];
    const std::uint8_t v = state.values[i];
    price[i] =
        e[colour_of_value(v | bit)] - e[colour_of_value(static_cast<std::uint8_t>(v & ~bit))];
  }
}

std::int64_t price_of(std::span<const std::uint8_t> bytes, const std::vector<std::int32_t>& price) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < pixel_count; ++i)
    if (bytes[i / bits_per_byte] & (0x80 >> (i % bits_per_byte))) sum += price[i];
  return sum;
}

// Runs work(0) ... work(count - 1), as many at once as the machine has cores; the results
// do not depend on how many that is.
template <typename Work>
void in_parallel(std::size_t count, Work work) {
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, count);
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  const auto worker = [&] {
    for (std::size_t i; (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        if (!failed.exchange(true)) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// `count` values evenly spaced on a logarithmic scale strictly inside (lo, hi).
std::vector<double> between(double lo, double hi, int count) {
  std::vector<double> values;
  for (int i = 1; i <= count; ++i)
    values.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / (count + 1)));
  return values;
}

// Steps 1 and 2: plane 3, then planes 2, 1, 0, each priced at the best the planes still to
// come allow.
void layer_planes(FitState& state, const PixelCosts& costs, double lambda, double mixed,
                  std::vector<std::int32_t>& price) {
  // Step 1: plane 3, "not white" priced at the best of the other eight colours.
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const auto& e = costs[i];
    price[i] = e[white_colour] - *std::min_element(e.begin(), e.begin() + white_colour);
  }
  state.take(3, code_plane(price, lambda, mixed * lambda));
  // Step 2: planes 2, 1, 0 where plane 3 is clear, each choice priced at the best that the
  // lower planes still allow; under white the bit is free.
  for (int plane = 2; plane >= 0; --plane) {
    const int lower = 1 << plane;  // the values the lower planes can still add
    for (std::size_t i = 0; i < pixel_count; ++i) {
      const std::uint8_t v = state.values[i];
      if (v & plane3_bit) {
        price[i] = 0;
        continue;
      }
      const auto& e = costs[i];
      const int high = v & ~(2 * lower - 1) & 7;  // the planes above, already chosen
      std::int32_t clear = std::numeric_limits<std::int32_t>::max();
      std::int32_t set = clear;
      for (int low = 0; low < lower; ++low) {
        clear = std::min(clear, e[high | low]);
        set = std::min(set, e[high | lower | low]);
      }
      price[i] = set - clear;
    }
    state.take(plane, code_plane(price, lambda, mixed * lambda));
  }
}

// Steps 1-3 at one lambda; with `from`, step 3 alone, going on from that picture. Each byte
// of a mixed run is charged `mixed` file bytes (FitSettings::mixed_run_bytes).
FitState fit_state_at(const PixelCosts& costs, double lambda, FitStart start, int sweeps,
                      double mixed, const FitState* from = nullptr) {
  FitState state;
  std::vector<std::int32_t> price(pixel_count);
  if (from) {
    state = *from;
  } else if (start == FitStart::target) {
    // The target itself (white as value 8), each plane coded at its true price in turn.
    const ColourPicture target = cheapest_colours(costs);
    std::copy(target.begin(), target.end(), state.values.begin());
    for (int plane = 3; plane >= 0; --plane) {
      true_prices(state, plane, costs, price);
      state.take(plane, code_plane(price, lambda, mixed * lambda));
    }
  } else {
    layer_planes(state, costs, lambda, mixed, price);
  }

  // Step 3: each plane at its true price given the other three. The plane's present bytes
  // are among the programme's choices, so no plane's turn can raise the total.
  const auto total = [&] {
    return static_cast<double>(error_of(state, costs)) +
           lambda * static_cast<double>(state.bytes());
  };
  double before = total();
  for (int sweep = 0; sweep < sweeps; ++sweep) {
    for (int plane = 3; plane >= 0; --plane) {
      true_prices(state, plane, costs, price);
      state.take(plane, code_plane(price, lambda, mixed * lambda));
    }
    const double after = total();
    if (!(after < before)) break;
    before = after;
  }
  return state;
}

// Step 4: the bytes the budget still has, spent plane by plane. Each plane in turn, the
// others as they are, is coded again at the smaller lambda that uses the most of what is
// left (the plane's bytes fall as its lambda grows), and kept when its error is less.
void fill_budget(FitState& state, const PixelCosts& costs, std::size_t budget, double lambda,
                 const FitSettings& settings) {
  constexpr double reach = 4096;  // how far below the picture's lambda a plane's may go
  std::vector<std::int32_t> price(pixel_count);
  for (int plane = 3; plane >= 0; --plane) {
    const std::size_t others = state.bytes() - state.codes[plane].stream.size();
    if (others >= budget) continue;
    const std::size_t allowed = budget - others;
    true_prices(state, plane, costs, price);
    std::int64_t least = price_of(state.codes[plane].bytes, price);
    PlaneCode best;
    double lo = lambda / reach;
    double hi = lambda;
    for (int round = 0; round < settings.fill_rounds; ++round) {
      const std::vector<double> lambdas = between(lo, hi, settings.lambdas_per_round);
      std::vector<PlaneCode> codes(lambdas.size());
      in_parallel(lambdas.size(), [&](std::size_t i) {
        codes[i] = code_plane(price, lambdas[i], settings.mixed_run_bytes * lambdas[i]);
      });
      for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].stream.size() > allowed) {
          lo = std::max(lo, lambdas[i]);
          continue;
        }
        hi = std::min(hi, lambdas[i]);
        if (codes[i].price < least) {
          least = codes[i].price;
          best = std::move(codes[i]);
        }
      }
    }
    if (!best.stream.empty()) state.take(plane, std::move(best));
  }
}

FitResult result_of(FitState&& state, const PixelCosts& costs, double lambda) {
  std::array<std::vector<std::uint8_t>, picture_plane_count> bytes;
  std::array<std::vector<std::uint8_t>, picture_plane_count> streams;
  for (int p = 0; p < picture_plane_count; ++p) {
    bytes[p] = std::move(state.codes[p].bytes);
    streams[p] = std::move(state.codes[p].stream);
  }
  FitResult result;
  result.error = error_of(state, costs);
  result.picture = assemble(bytes, streams);
  result.lambda = lambda;
  return result;
}

}  // namespace

FitResult fit_at(const ColourPicture& target, const ErrorTable& errors, double lambda,
                 FitStart start, int sweeps) {
  const PixelCosts costs = costs_of(target, errors);
  return result_of(fit_state_at(costs, lambda, start, sweeps, 0), costs, lambda);
}

FitResult fit_picture(const ColourPicture& target, const ErrorTable& errors, std::size_t budget,
                      const FitSettings& settings) {
  if (ExactPicture exact = code_exactly(target); exact_shortfall(exact, budget).empty()) {
    FitResult result;
    result.picture = std::move(exact.picture);
    result.exact = true;
    return result;
  }
  return fit_costs(costs_of(target, errors), budget, settings);
}

FitResult fit_costs(const PixelCosts& costs, std::size_t budget, const FitSettings& settings) {
  // Each start has its own search for lambda; the one closer to the target wins. Lambda is
  // in error units a file byte: below the lowest no byte is worth a wrong pixel, at the
  // highest every byte is worth more than all the error the picture can have.
  struct Search {
    FitStart start;
    double lo = 1.0 / 1024;
    double hi = static_cast<double>(pixel_count) * largest_bit_price * 2;
    bool done = false;
    bool have = false;
    FitState best;
    double lambda = 0;
    std::int64_t error = 0;
  };
  std::vector<Search> searches;
  for (const FitStart start : settings.starts) {
    searches.emplace_back();
    searches.back().start = start;
  }
  for (int round = 0; round < settings.rounds; ++round) {
    struct Try {
      Search* search;
      double lambda;
      FitState state;
    };
    std::vector<Try> tries;
    for (Search& search : searches) {
      if (search.done) continue;
      // The first round tries the ends of the range too.
      if (round == 0) tries.push_back({&search, search.lo, {}});
      for (double lambda : between(search.lo, search.hi, std::max(1, settings.lambdas_per_round)))
        tries.push_back({&search, lambda, {}});
      if (round == 0) tries.push_back({&search, search.hi, {}});
    }
    if (tries.empty()) break;
    // The first round only finds where lambda lies: steps 1-2, or one pass from the target.
    const int sweeps = round == 0 ? settings.first_round_sweeps : settings.sweeps;
    in_parallel(tries.size(), [&](std::size_t i) {
      tries[i].state = fit_state_at(costs, tries[i].lambda, tries[i].search->start, sweeps,
                                    settings.mixed_run_bytes);
      // From the second round on, each lambda also goes on from the search's best picture so
      // far (found at a lambda near it), and keeps whichever is better at this lambda.
      const Search& search = *tries[i].search;
      if (settings.continue_from_best && search.have) {
        FitState further =
            fit_state_at(costs, tries[i].lambda, search.start, std::max(1, settings.sweeps),
                         settings.mixed_run_bytes, &search.best);
        const auto cost = [&](const FitState& state) {
          return static_cast<double>(error_of(state, costs)) +
                 tries[i].lambda * static_cast<double>(state.bytes());
        };
        if (cost(further) < cost(tries[i].state)) tries[i].state = std::move(further);
      }
    });

    // Each range shrinks to run from the largest lambda too large for the budget below the
    // smallest that fitted. (The bytes fall as lambda grows, though not strictly.)
    for (const Try& t : tries)
      if (t.state.bytes() <= budget) t.search->hi = std::min(t.search->hi, t.lambda);
    for (const Try& t : tries)
      if (t.state.bytes() > budget && t.lambda < t.search->hi)
        t.search->lo = std::max(t.search->lo, t.lambda);
    for (Try& t : tries) {
      if (t.state.bytes() > budget) continue;
      Search& s = *t.search;
      const std::int64_t error = error_of(t.state, costs);
      if (!s.have || error < s.error || (error == s.error && t.state.bytes() < s.best.bytes())) {
        s.best = std::move(t.state);
        s.lambda = t.lambda;
        s.error = error;
        s.have = true;
      }
    }
    const Search* leader = nullptr;
    for (Search& s : searches) {
      // Done when the smallest lambda fitted (nothing is closer to the target), or within a
      // quarter per cent of the budget.
      s.done = s.done || s.hi <= s.lo * settings.narrow_enough ||
               (s.have && s.best.bytes() + settings.close_enough >= budget);
      if (s.have && (!leader || s.error < leader->error)) leader = &s;
    }
    if (settings.progress && leader)
      settings.progress(round + 1, leader->best.bytes(), leader->error);
  }
  Search* winner = nullptr;
  for (Search& s : searches)
    if (s.have && (!winner || s.error < winner->error ||
                   (s.error == winner->error && s.best.bytes() < winner->best.bytes())))
      winner = &s;
  if (!winner)
    throw InputError("no picture within " + grouped(static_cast<long long>(budget)) +
                     " bytes was found");
  if (winner->error > 0 && settings.fill_rounds > 0)
    fill_budget(winner->best, costs, budget, winner->lambda, settings);
  return result_of(std::move(winner->best), costs, winner->lambda);
}

}  // namespace quimbel::assets
