#pragma once

#include <QObject>

namespace skein {

/*! \brief Whether a tray can take the icon now, and when one arrives. Qt decides once per process
    whether its icon goes over D-Bus, the first time it looks: the icon is made only once this says
    a tray is there, so a panel starting after the program still gets it. */
class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    explicit TrayHostWatch(QObject *parent = nullptr);
    ~TrayHostWatch() override;

    /*! \brief True while a tray would show an icon made now. */
    bool present() const;

Q_SIGNALS:
    /*! \brief A tray came: a StatusNotifierWatcher with its host, or an XEmbed tray on X11. */
    void arrived();

private:
    struct Private;
    Private *d = nullptr;
};

} // namespace skein
