#pragma once

#include <httplib.h>

#include <initializer_list>
#include <string>

// What is wrong with the parameters of a query or a form: a name that is
// not one of `names` (a[b]=, a[]=, anything else) or a name given twice;
// empty when there is nothing wrong. Values are each read by their own parser.
std::string form_problem(const httplib::Params& params, std::initializer_list<const char*> names);
