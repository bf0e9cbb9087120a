# The layer table: every area of the tree, lowest first, with the areas below it that it uses
# (links, includes, imports in QML). An area uses nothing above its row, so every arrow runs
# down; the configure step checks the build against it (cmake/PeluArchitectureCheck.cmake) and
# adds the areas in this order. A new area gets a row here; a new arrow goes into its row. A
# folder inside an area (a layer of the core, core/src/<layer>) may get a row of its own, above
# the rows that use it; its enclosing area's CMakeLists.txt adds it.
include(${CMAKE_CURRENT_LIST_DIR}/PeluArchitectureCheck.cmake)

pelu_area(proto INCLUDE_ROOTS proto)
pelu_area(core USES proto INCLUDE_ROOTS core/include core/src)

pelu_area(src/foundation)
pelu_area(src/i18n USES src/foundation)
pelu_area(src/bridge USES src/i18n src/foundation core proto)
pelu_area(src/files USES src/i18n src/foundation proto)
pelu_area(src/discovery USES src/bridge src/i18n src/foundation proto)
pelu_area(src/settings USES src/bridge src/i18n src/foundation proto)
pelu_area(src/monitoring USES src/settings src/files src/bridge src/foundation proto)
pelu_area(src/gallery USES src/monitoring src/settings src/discovery src/files src/bridge src/i18n src/foundation proto)
pelu_area(src/transfer USES src/monitoring src/discovery src/files src/bridge src/i18n src/foundation proto)
pelu_area(src/records USES src/transfer src/monitoring src/settings src/files src/bridge src/i18n src/foundation proto)
# The frame's QML module holds the shared controls and the theme, which the pages' QML of the
# areas below imports; its C++ stays above them (it starts and holds every area).
pelu_area(src/frame QML_FOR_ALL
  USES src/records src/transfer src/monitoring src/settings src/discovery src/files src/bridge src/i18n
       src/foundation proto)
pelu_area(src/app USES src/frame src/records src/transfer src/settings src/files src/bridge src/i18n src/foundation proto)
