lazy_value = "lazy"
