#pragma once

// The product and its version, as About and `melodex --version` show them.
inline constexpr char PRODUCT_NAME[] = "Melodex";
inline constexpr char PRODUCT_VERSION[] = "1.2.0";
