/*
 * Decides whether a request may use the console, and supplies what that decision needs: fresh
 * tokens, a token read from a file, the token a request carries, and the headers every answer
 * carries. CheckAccess tests the host name, then the token, then the origin of changing methods.
 * The first refusal found is the one reported. Token comparisons all go through SameSecret.
 */
#include "tools/console/security.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "base/text.h"

namespace vornctl::console {
namespace {

// Compares without stopping at the first difference, so that the time of a
// refusal tells nothing about how much of a guess was right.
bool SameSecret(const std::string& a, const std::string& b) {
  // Differing lengths end the comparison at once; an empty value never matches, whatever the other
  // holds.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // XOR is zero only for equal bytes, and OR-ing every result keeps any difference seen.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Splits the Cookie header at ';' and trims each pair. It answers the value after the first '=' of
// the first pair whose name matches, so "a=1; vorn_console_token=x=y" gives "x=y" for that name.
// Empty when no pair matches.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    const std::string pair = Trimmed(header.substr(at, end - at));
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && pair.substr(0, equals) == name) {
      return pair.substr(equals + 1);
    }
    at = end + 1;
  }
  return std::string();
}

}  // namespace

std::string NewToken() {
  std::random_device random;
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    // Each 32-bit word gives eight hex digits, lowest nibble first; eight words make 64 digits,
    // 256 bits.
    std::uint32_t word = random();
    for (int j = 0; j < 8; ++j, word >>= 4) token += kDigits[word & 0xF];
  }
  return token;
}

std::string ReadTokenFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  line = Trimmed(line);
  // A token travels in a cookie and a header: printable, no blanks or separators.
  const bool printable = std::all_of(line.begin(), line.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\';
  });
  // A line with any refused character yields no token at all rather than a shortened one.
  return printable ? line : std::string();
}

bool IsLoopbackAddress(const std::string& address) {
  // rfind at position 0 is a prefix test, so any address starting with "127." counts.
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

bool IsChangingMethod(const std::string& method) {
  // Every other method, unknown ones included, counts as changing.
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::string CarriedToken(const RequestFacts& request) {
  const std::string bearer = "bearer ";
  // The scheme word matches without regard to case; an Authorization header of another scheme
  // falls through to the cookie.
  if (Lower(request.authorization.substr(0, bearer.size())) == bearer) {
    return Trimmed(request.authorization.substr(bearer.size()));
  }
  std::string cookie = CookieValue(request.cookie, kTokenCookie);
  if (!cookie.empty()) return cookie;
  return request.queryToken;
}

bool IsConsoleToken(const AccessPolicy& policy, const std::string& token) {
  return SameSecret(token, policy.token);
}

AccessVerdict CheckAccess(const AccessPolicy& policy, const RequestFacts& request) {
  // Host names compare case-insensitively, but the Origin test below compares against the Host
  // header exactly as sent.
  const std::string host = Lower(request.host);
  const bool knownHost = std::any_of(policy.hostNames.begin(), policy.hostNames.end(),
                                     [&](const std::string& name) { return Lower(name) == host; });
  if (!knownHost) return {421, "this console is not reached under that name"};
  if (policy.requireToken && !SameSecret(CarriedToken(request), policy.token)) {
    return {401, "a valid token is required"};
  }
  if (IsChangingMethod(request.method)) {
    if (!request.origin.empty() && request.origin != "http://" + request.host) {
      return {403, "requests that change something must come from the console's own page"};
    }
    // A browser that sends no Origin still names where the request came from.
    if (request.origin.empty() && !request.fetchSite.empty() &&
        request.fetchSite != "same-origin" && request.fetchSite != "none") {
      return {403, "requests that change something must come from the console's own page"};
    }
  }
  return {};
}

const std::vector<std::pair<std::string, std::string>>& SecurityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return headers;
}

}  // namespace vornctl::console
