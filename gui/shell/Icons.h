// The application's pictures by resource name ("IDI_CONNECT"): SVG files in
// the program's resources (":/icons/<name>.svg"), some drawn for this
// application, the others copied at build time from the Adwaita icon theme
// (its licence is kept beside them as ":/icons/ADWAITA-COPYRIGHT").
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The named picture (with its greyed, mostly transparent disabled look); a
// null icon when the resources hold none.
QIcon AppIcon(const QString& name);
// The resource path of the named picture (":/icons/<name>.svg").
QString AppIconPath(const QString& name);
// The disabled look of an image (also used for the tool bar's buttons).
QImage DisabledImage(const QImage& source);
