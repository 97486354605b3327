# Warnings are errors for every target of the project, the stricter ones too:
# narrowing, sign changes, shadowing, C casts, classes with virtual functions
# and no virtual destructor, hidden overloads, language extensions.
add_compile_options(-Wall -Wextra -Werror
  -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wnon-virtual-dtor
  -Woverloaded-virtual -Wpedantic)
