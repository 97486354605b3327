#pragma once

// The project's version, as the build was configured: what --version prints.
const char* version_text();
