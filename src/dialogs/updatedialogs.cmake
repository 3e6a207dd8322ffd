target_sources(skerrypull_gui PRIVATE updatedialog.cpp updatedialog.h aboutdialog.cpp aboutdialog.h)
