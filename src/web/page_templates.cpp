/*
 * Holds the wording of eight documents as lists of lines, which TemplateLines() hands out by
 * PageTemplate. The lines are also an interface: page_generation.cpp looks for the markers and
 * Polish words in them one line at a time, and a key it does not find passes without an error. So
 * a change of spelling, capitals or spacing here needs the same change there, and a key must not
 * be split between two lines. Literals with no comma between them form one line.
 */
#include "web/page_templates.h"

#include "base/text_helpers.h"

#include <initializer_list>

namespace vistrel {

namespace {

// The sources below are UTF-8; the documents go out as ISO-8859-2 bytes.
std::vector<std::string> Latin2Lines(std::initializer_list<const char*> lines)
{
    // Each Polish letter becomes one Latin-2 byte. The search keys go through the same conversion
    // and so match; a Polish word left in UTF-8 here would not be found.
    std::vector<std::string> result;
    result.reserve(lines.size());
    for (const char* line : lines)
        result.push_back(Utf8ToLatin2(line));
    return result;
}

// Shared by the two browser pages: reads the browser-side settings.
#define VISTREL_COOKIE_READER                                                                                    \
    "function readCookie(name) { var parts = document.cookie.split(\";\"); for (var i = 0; i < parts.length; i++) " \
    "{ var p = parts[i].replace(/^\\s+/, \"\"); if (p.indexOf(name + \"=\") == 0) return p.substring(name.length + 1); } " \
    "return null; }"

// Four live pictures above a settings form. The settings live in four cookies, and the pictures
// are drawn only when all four are set. saveSettings() stores the form's values, reloads the page
// and returns false, which cancels the form's own submit. Each picture asks for its successor ref
// seconds after it has loaded, so requests do not pile up on a slow link; onerror does the same,
// or one failed picture would stop that camera.
std::vector<std::string> LoginPage()
{
    // BuildServerDocument() joins the lines with blanks, not line ends. A script comment with two
    // slashes would swallow the code after it, and no statement can rely on a line end in place of
    // its semicolon. The numbers 250, 150 and 230 are keys for the cell widths, so they must not
    // occur elsewhere. With 320 by 240 and quality 70, camera 2 is fetched as 2x320x240x70.jpg;
    // the time after the question mark keeps the browser from reusing a cached picture.
    return Latin2Lines({
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">",
        "<html>",
        "<head>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Vistrel</title>",
        "<style type=\"text/css\">body { font-family: Verdana, Arial, sans-serif; font-size: 12px; color: #e8e8e8; } "
        "td { font-size: 12px; } img { border: 0; }</style>",
        "<script type=\"text/javascript\">",
        "var CookieEx = \"Fri, 31 Dec 2037 23:59:59 GMT\";",
        VISTREL_COOKIE_READER,
        "var dimx = readCookie(\"vl_dimx\"); var dimy = readCookie(\"vl_dimy\"); var ref = readCookie(\"vl_ref\"); "
        "var q = readCookie(\"vl_q\");",
        "function imageUrl(n) { return n + \"x\" + dimx + \"x\" + dimy + \"x\" + q + \".jpg?\"; }",
        "function reloadLater(img, n) { setTimeout(function () { img.src = imageUrl(n) + new Date().getTime(); }, "
        "ref * 1000); }",
        "function onlyDigits(t) { if (t.length == 0) return false; for (var i = 0; i < t.length; i++) "
        "if (\"0123456789\".indexOf(t.charAt(i)) < 0) return false; return true; }",
        "function saveSettings() { var f = document.forms[\"ustawienia\"]; "
        "var values = [f.dimx.value, f.dimy.value, f.q_.value, f.ref_.value]; "
        "for (var i = 0; i < values.length; i++) if (!onlyDigits(values[i])) {",
        "alert(\"Niepoprawne dane! Tylko cyfry są akceptowane!\");",
        "return false; }",
        "document.cookie = \"vl_dimx=\" + values[0] + \"; expires=\" + CookieEx; "
        "document.cookie = \"vl_dimy=\" + values[1] + \"; expires=\" + CookieEx; "
        "document.cookie = \"vl_q=\" + values[2] + \"; expires=\" + CookieEx; "
        "document.cookie = \"vl_ref=\" + values[3] + \"; expires=\" + CookieEx;",
        "location.reload(); return false; }",
        "</script>",
        "</head>",
        "<body background=\"tlo_dvr_mini.jpg\" bgcolor=\"#202428\">",
        "<h1 align=\"center\">Vistrel</h1>",
        "<script type=\"text/javascript\">",
        "if (dimx && dimy && ref && q) { document.write('<table align=\"center\" border=\"0\" cellspacing=\"4\">');",
        "for (var n = 1; n <= 4; n++) { if (n % 2 == 1) document.write('<tr>'); "
        "document.write('<td><a href=\"kam' + n + '.html\"><img src=\"' + imageUrl(n) + new Date().getTime() + "
        "'\" width=\"' + dimx + '\" height=\"' + dimy + '\" alt=\"Kamera ' + n + '\" onload=\"reloadLater(this, ' + n "
        "+ ')\" onerror=\"reloadLater(this, ' + n + ')\"></a></td>'); if (n % 2 == 0) document.write('</tr>'); }",
        "document.write('</table>'); }",
        "</script>",
        "<form name=\"ustawienia\" action=\"login_ok.html\" onsubmit=\"return saveSettings()\">",
        "<table align=\"center\" border=\"0\" cellpadding=\"2\"><tr>",
        "<td width=\"250\">Rozmiar <input type=\"text\" name=\"dimx\" size=\"3\" maxlength=\"3\"> x "
        "<input type=\"text\" name=\"dimy\" size=\"3\" maxlength=\"3\"> piksli</td>",
        "<td width=\"150\">Jakość <input type=\"text\" name=\"q_\" size=\"2\" maxlength=\"2\"></td>",
        "<td width=\"230\"> Klatka co : <input type=\"text\" name=\"ref_\" size=\"3\" maxlength=\"3\"> sek.</td>",
        "<td><input type=\"submit\" value=\"OK\"></td>",
        "</tr></table>",
        "</form>",
        "<script type=\"text/javascript\">",
        "var form = document.forms[\"ustawienia\"]; form.dimx.value = dimx || \"\"; form.dimy.value = dimy || \"\"; "
        "form.q_.value = q || \"\"; form.ref_.value = ref || \"\";",
        "</script>",
        "<p align=\"center\"><small>Copyright &copy; Vistrel. Wszelkie prawa zastrzeżone.</small></p>",
        "</body>",
        "</html>",
    });
}

// One camera over the whole window, using the cookies the login page saved. A browser that fails
// the version test gets a refresh element written into the head. That works only while the head is
// being parsed, so this script has to stay there.
std::vector<std::string> CameraPage()
{
    return Latin2Lines({
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">",
        "<html>",
        "<head>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>Vistrel - kamera 1</title>",
        "<script type=\"text/javascript\">",
        VISTREL_COOKIE_READER,
        "var dimx = readCookie(\"vl_dimx\"); var dimy = readCookie(\"vl_dimy\"); var ref = readCookie(\"vl_ref\"); "
        "var q = readCookie(\"vl_q\");",
        "var modern = (navigator.appName == \"Netscape\" || navigator.appName == \"Microsoft Internet Explorer\") "
        "&& parseInt(navigator.appVersion) >= 4;",
        "function imageUrl() { return \"1x\" + dimx + \"x\" + dimy + \"x\" + q + \".jpg?\"; }",
        "function reloadLater(img) { setTimeout(function () { img.src = imageUrl() + new Date().getTime(); }, "
        "ref * 1000); }",
        "if (!modern && ref) document.write('<meta http-equiv=\"refresh\" content=\"' + ref + '\">');",
        "</script>",
        "</head>",
        "<body bgcolor=\"#000000\" leftmargin=\"0\" topmargin=\"0\" marginwidth=\"0\" marginheight=\"0\">",
        "<script type=\"text/javascript\">",
        "if (dimx && dimy && ref) document.write('<a href=\"login_ok.html\"><img src=\"' + imageUrl() + "
        "new Date().getTime() + '\" width=\"100%\" height=\"100%\" border=\"0\" alt=\"Kamera 1\" "
        "onload=\"reloadLater(this)\" onerror=\"reloadLater(this)\"></a>');",
        "</script>",
        "<p align=\"center\"><small>Copyright &copy; Vistrel</small></p>",
        "</body>",
        "</html>",
    });
}

// Two cards. The first sets the variables of the current mode when it is entered going forward,
// and shows them; roz holds a plain x, because an x written straight after $x would be read as
// part of the variable's name. The second collects a new mode in variables of its own and builds a
// link from them: 100, 100, 50, 5 and wbmp give 100x100x50x5xwbmp.wml, which without its extension
// is the name MenuDeckWml() stores.
std::vector<std::string> MenuDeck()
{
    // The setvar defaults are search keys in MenuDeckWml(), so a default changed here has to
    // change there as well.
    std::vector<std::string> lines = Latin2Lines({
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>",
        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">",
        "<wml>",
        "<template>",
        "<do type=\"prev\" label=\"Wstecz\"><prev/></do>",
        "</template>",
        "<card id=\"id_menu\" title=\"Vistrel\">",
        "<onevent type=\"onenterforward\">",
        "<refresh>",
        "<setvar name=\"x\" value=\"100\"/>",
        "<setvar name=\"y\" value=\"100\"/>",
        "<setvar name=\"q\" value=\"50\"/>",
        "<setvar name=\"refr\" value=\"5\"/>",
        "<setvar name=\"frm\" value=\"wbmp\"/>",
        "<setvar name=\"roz\" value=\"x\"/>",
        "</refresh>",
        "</onevent>",
        "<do type=\"accept\" label=\"Konfiguracja\"><go href=\"#id_conf\"/></do>",
        "<p>Tryb: $frm/$x$roz$y/$q/$refr</p>",
        "<p>",
    });
    // Links for cameras 1 to 16, plain ASCII and so in no need of conversion.
    for (int n = 1; n <= 16; ++n)
        lines.push_back("<a href=\"kam" + std::to_string(n) + ".wml\">Kamera " + std::to_string(n) + "</a><br/>");
    // Follows the links because it closes the paragraph and card they stand in. In translation
    // only the capitalised Format is swapped; the lower-case format attribute of the input fields
    // does not match the key.
    for (const std::string& line : Latin2Lines({
             "</p>",
             "</card>",
             "<card id=\"id_conf\" title=\"Konfiguracja\">",
             "<p>Format<br/>",
             "<select name=\"n2\"><option value=\"wbmp\">wbmp b/w</option><option value=\"gif\">gif rgb</option>"
             "<option value=\"jpg\">jpg rgb</option></select><br/>",
             "Rozmiar<br/>",
             "<input name=\"x1\" format=\"3N\" maxlength=\"3\"/> x <input name=\"y1\" format=\"3N\" maxlength=\"3\"/><br/>",
             "Jakość<br/>",
             "<input name=\"q1\" format=\"2N\" maxlength=\"2\"/><br/>",
             "Odswieżanie<br/>",
             "<input name=\"n1\" format=\"3N\" maxlength=\"3\"/><br/>",
             "<a href=\"$(x1)x$(y1)x$(q1)x$(n1)x$(n2).wml\">Zatwierdz</a></p>",
             "</card>",
             "</wml>",
         }))
        lines.push_back(line);
    return lines;
}

// When the timer runs out, the card goes to its own address, kam3.wml for camera 3, and so renews
// itself. The link to login_ok.wml carries the name with which MenuDeckWml() leaves the stored
// mode alone.
std::vector<std::string> CameraCard()
{
    return Latin2Lines({
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>",
        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">",
        "<wml>",
        "<card id=\"kamera\" title=\"Kamera XXX1\" ontimer=\"kamXXX1.wml\">",
        "<timer value=\"XXX2\"/>",
        "<do type=\"accept\" label=\"Wybór kamery\"><go href=\"login_ok.wml\"/></do>",
        "<p align=\"center\"><img src=\"XXX3\" alt=\"Kamera XXX1\"/><br/>",
        "<a href=\"login_ok.wml\">Wybór kamery</a></p>",
        "<p><small>Vistrel</small></p>",
        "</card>",
        "</wml>",
    });
}

// Refreshes by reloading the whole page, so it needs no script. One edit runs over every line, so
// each camera has a marker of its own. It stands three times in its line, in the link, the picture
// and its text, hence the repeated replacement; the refresh marker occurs once.
std::vector<std::string> QuadPage()
{
    return Latin2Lines({
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">",
        "<html>",
        "<head>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<meta http-equiv=\"refresh\" content=\"???\">",
        "<meta http-equiv=\"pragma\" content=\"no-cache\">",
        "<meta http-equiv=\"cache-control\" content=\"no-cache\">",
        "<meta http-equiv=\"expires\" content=\"-1\">",
        "<title>Vistrel - 4 x Kamera</title>",
        "</head>",
        "<body background=\"tlo_dvr_mini.jpg\" bgcolor=\"#202428\">",
        "<table align=\"center\" border=\"0\" cellspacing=\"4\">",
        "<tr><td><a href=\"obrazxxx.html\"><img src=\"obrazxxx.jpg\" width=\"320\" height=\"240\" border=\"0\" "
        "alt=\"Kamera xxx\"></a></td>",
        "<td><a href=\"obrazyyy.html\"><img src=\"obrazyyy.jpg\" width=\"320\" height=\"240\" border=\"0\" "
        "alt=\"Kamera yyy\"></a></td></tr>",
        "<tr><td><a href=\"obrazvvv.html\"><img src=\"obrazvvv.jpg\" width=\"320\" height=\"240\" border=\"0\" "
        "alt=\"Kamera vvv\"></a></td>",
        "<td><a href=\"obraz!!!.html\"><img src=\"obraz!!!.jpg\" width=\"320\" height=\"240\" border=\"0\" "
        "alt=\"Kamera !!!\"></a></td></tr>",
        "</table>",
        "<p align=\"center\"><small>Copyright &copy; Vistrel</small></p>",
        "</body>",
        "</html>",
    });
}

// One marker takes the camera number in the title, the picture and its text. Clicking the picture
// reloads the page at once instead of waiting for the refresh.
std::vector<std::string> SinglePage()
{
    return Latin2Lines({
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">",
        "<html>",
        "<head>",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-2\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<meta http-equiv=\"refresh\" content=\"???\">",
        "<meta http-equiv=\"pragma\" content=\"no-cache\">",
        "<meta http-equiv=\"cache-control\" content=\"no-cache\">",
        "<meta http-equiv=\"expires\" content=\"-1\">",
        "<title>Vistrel - kamera xxx</title>",
        "</head>",
        "<body background=\"tlo_dvr_mini.jpg\" bgcolor=\"#202428\">",
        "<p align=\"center\"><a href=\"javascript:location.reload()\"><img src=\"obrazxxx.jpg\" width=\"720\" "
        "height=\"576\" border=\"0\" alt=\"Kamera xxx\"></a></p>",
        "<p align=\"center\"><small>Copyright &copy; Vistrel</small></p>",
        "</body>",
        "</html>",
    });
}

// ASCII only, so the bytes are the same in UTF-8 and Latin-2 and the lines skip Latin2Lines().
std::vector<std::string> WapIndex()
{
    std::vector<std::string> lines {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">",
        "<wml>",
        "<card id=\"menu\" title=\"Vistrel\">",
        "<do type=\"prev\" label=\"Back\"><prev/></do>",
        "<p>",
    };
    // The number is fixed here and xxx takes only the suffix, so camera 2 links to obraz2.wml in
    // colour and obraz2_bw.wml in black and white.
    for (int n = 1; n <= 4; ++n)
        lines.push_back("<a href=\"obraz" + std::to_string(n) + "xxx.wml\">Kamera " + std::to_string(n) + "</a><br/>");
    lines.insert(lines.end(), { "</p>", "</card>", "</wml>" });
    return lines;
}

// The timer leads back to the same card. The camera number has two markers, xxx and vvv, because
// they share a line and PublishWapImageCard() replaces each marker once; a second xxx would stay
// in the text. For camera 3 as jpg the picture is obraz3.jpg.
std::vector<std::string> WapImageCard()
{
    return {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
        "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">",
        "<wml>",
        "<head>",
        "<meta http-equiv=\"pragma\" content=\"no-cache\"/>",
        "<meta http-equiv=\"cache-control\" content=\"no-cache, must-revalidate, max-age=0\"/>",
        "<meta http-equiv=\"expires\" content=\"-100000\"/>",
        "</head>",
        "<card id=\"obraz\" title=\"Vistrel\" ontimer=\"#obraz\">",
        "<timer value=\"???\"/>",
        "<p align=\"center\"><img src=\"obrazxxx.yyy\" alt=\"Kamera vvv\"/><br/>",
        "<a href=\"zzz.wml\">Menu</a></p>",
        "</card>",
        "</wml>",
    };
}

#undef VISTREL_COOKIE_READER

}

// The first call builds all eight templates, whichever is asked for; C++ makes other threads wait
// until each static is ready. If building throws, the exception reaches the caller and the next
// call tries again. Callers copy a line before they edit it.
const std::vector<std::string>& TemplateLines(PageTemplate which)
{
    // Built once; read-only afterwards, so connection threads share them.
    static const std::vector<std::string> login = LoginPage();
    static const std::vector<std::string> camera = CameraPage();
    static const std::vector<std::string> menu = MenuDeck();
    static const std::vector<std::string> card = CameraCard();
    static const std::vector<std::string> quad = QuadPage();
    static const std::vector<std::string> single = SinglePage();
    static const std::vector<std::string> index = WapIndex();
    static const std::vector<std::string> imageCard = WapImageCard();
    switch (which) {
    case PageTemplate::LoginPage:
        return login;
    case PageTemplate::CameraPage:
        return camera;
    case PageTemplate::MenuDeck:
        return menu;
    case PageTemplate::CameraCard:
        return card;
    case PageTemplate::QuadPage:
        return quad;
    case PageTemplate::SinglePage:
        return single;
    case PageTemplate::WapIndex:
        return index;
    case PageTemplate::WapImageCard:
        return imageCard;
    }
    // Reached only by a value without a case above. A new template needs a static and a case, or
    // the login page is returned in its place.
    return login;
}

}
