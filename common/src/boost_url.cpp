// The one translation unit of the project that compiles Boost.URL (header-only build); the
// agent's providers and the host's connections both link it from here.
#include <boost/url/src.hpp>
