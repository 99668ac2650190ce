# Build-time settings: the vendor's addresses. Each can be changed with
# -D<NAME>=<value> when configuring; the environment variables named in the
# README override the download sources at run time.
set(TARNWICK_HOME_URL "http://www.pellham.com/" CACHE STRING "Vendor home page")
set(TARNWICK_ORDER_URL "http://www.pellham.com/tarnwick/" CACHE STRING "Product page")
set(TARNWICK_HELP_URL "http://www.pellham.com/tarnwick/" CACHE STRING "Help page")
set(TARNWICK_SUPPORT_EMAIL "support@pellham.com" CACHE STRING "Support e-mail address")
set(TARNWICK_KNOWN_DOMAINS "pellham.com;tarnwick.com;pellhamsoft.com" CACHE STRING
    "The three vendor domains that make a branding file trusted")
set(TARNWICK_LIST_HOSTS "http://list1.tarnwick.com http://list2.tarnwick.com" CACHE STRING
    "First and second server list source (base addresses)")
set(TARNWICK_RULES_HOSTS "http://rules1.tarnwick.com http://rules2.tarnwick.com" CACHE STRING
    "Primary and fallback rules list host (base addresses)")
set(TARNWICK_UPDATE_URL "http://update.tarnwick.com/user/version.php" CACHE STRING "Update query address")
set(TARNWICK_DOWNLOAD_URL "http://www.pellham.com/tarnwick/download/" CACHE STRING "Download page")
