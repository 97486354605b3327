# Warnings are errors for every target of the project.
add_compile_options(-Wall -Wextra -Werror)

# The stricter set: narrowing, sign changes, shadowing, C casts, classes with
# virtual functions and no virtual destructor, hidden overloads, extensions.
set(VORLAN_STRICT_WARNINGS
  -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wpedantic)
