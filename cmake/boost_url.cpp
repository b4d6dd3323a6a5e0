// Boost.URL compiled into the program instead of loaded as a shared library (see the top-level
// CMakeLists.txt): its sources, once.
//
// Boost 1.81's url_base.ipp includes <iostream> and uses none of it; including it would add a
// static std::ios_base::Init, which builds the standard streams and their locales at start-up
// (the program writes through fmt and never uses them). Its include guard is taken first.
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
#include <boost/url/src.hpp>
