#pragma once

// A log view in an 800x744 window of its own, built on the real host in a temporary home.

#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "shell/logview.h"
#include "testhost.h"

#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace skein {

// The test host (the real clipboard) in a temporary home, the language tables and a server store.
struct Page {
    QTemporaryDir dir;
    test::TestHost host{dir.path()};
    Preferences prefs{host};
    I18n i18n{host, prefs};
    ServerStore server{host, prefs};
    PageContext context() { return {host, i18n, server}; }
};

// How many pixels of \a image are (nearly) \a colour.
inline int countColour(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) < 6 && qAbs(c.green() - colour.green()) < 6 &&
                qAbs(c.blue() - colour.blue()) < 6)
                ++n;
        }
    return n;
}

struct Window {
    Page page;
    QWidget window;
    LogView *view;
    explicit Window(LogModel *model, QSize size = {800, 744})
    {
        page.i18n.setLanguage(QStringLiteral("en"));
        auto *layout = new QVBoxLayout(&window);
        view = new LogView(model, page.context(), &window);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(size);
        window.show();
    }
    QScrollBar *bar() const { return view->listView()->verticalScrollBar(); }
};
} // namespace skein
