// The country-flag atlas of the server browser. Each flag is a short recipe of
// drawing steps on a 3:2 cell; coordinates in a recipe are fractions of the cell
// (x from the hoist, y from the top). Flags are simplified to what reads at icon size.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "images.h"

namespace {

// The browser's country-code table; the position of a code is its cell.
constexpr const char* CODES[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV",
    "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS",
    "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES",
    "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL",
    "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID",
    "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM",
    "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV",
    "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
    "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY",
    "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL",
    "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM",
    "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE",
    "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};
constexpr int CODE_COUNT = sizeof CODES / sizeof CODES[0];
// A code's cell follows from its position, so inserting or removing one moves the flags after it.
// The check stops the build when the count changes, but it does not notice two codes that swap
// places.
static_assert(CODE_COUNT == 251);

// Recipe steps:
//   h C... / v C...        equal horizontal / vertical stripes; C:n gives a stripe n shares
//   fill C                 whole cell
//   rect C x0 y0 x1 y1     rectangle
//   poly C x y x y ...     polygon
//   tri C depth            triangle from the hoist, its point at x = depth
//   nordic F C [C2]        field F with an off-centre cross C, optionally a narrower inner cross C2
//   cross C                centred cross
//   saltire C              diagonal cross
//   band C width [r]       diagonal band from the lower hoist to the upper fly (r: upper hoist to lower fly)
//   disc C x y r           circle, radius a fraction of the cell height
//   disc2 C C2 x y r       circle, upper half C and lower half C2
//   crescent C x y r       crescent opening to the fly
//   star C x y r           five-pointed star, radius a fraction of the cell height
//   uk x0 y0 x1 y1         the union flag in that rectangle
//   us                     stripes and canton of thirteen stripes with a star field
//   text C word            caption in the middle of the cell
struct flag_recipe {
    // Both views point at string literals, which live as long as the program, so a recipe owns
    // nothing and is cheap to copy.
    std::string_view code, steps;
};

// The order of the entries is free, since flags_sheet searches by code. Within an entry the steps
// are drawn from left to right, later ones over earlier ones, so the ground comes first: DJ lays
// its stripes, then the white triangle, then the star on the triangle. Discs, stars, crescents,
// rectangles and polygons are clipped to the sheet and not to the cell, so their numbers must keep
// them inside the cell or they paint on a neighbour. Radii are fractions of the height, which
// keeps circles round in a cell that is wider than tall.
constexpr flag_recipe RECIPES[] = {
    {"AD", "v b y r"}, {"AE", "h g w k; rect r 0 0 .25 1"}, {"AF", "v k r g; disc w .5 .5 .12"},
    {"AG", "fill r; poly k 0 0 1 0 .5 1; poly y .2 .3 .8 .3 .5 .1; poly b .15 .45 .85 .45 .5 1; poly w .3 .75 .7 .75 .5 1"},
    {"AI", "fill n; uk 0 0 .5 .5; disc w .75 .55 .18"}, {"AL", "fill r; disc k .5 .5 .25"}, {"AM", "h r b o"},
    {"AN", "fill w; rect r .42 0 .58 1; rect b 0 .42 1 .58"}, {"AO", "h r k; disc y .5 .5 .15"},
    {"AQ", "fill l; disc w .5 .5 .28"}, {"AR", "h l w l; disc y .5 .5 .1"}, {"AS", "fill n; tri w 1; tri r .95; tri n .8"},
    {"AT", "h r w r"}, {"AU", "fill n; uk 0 0 .5 .5; star w .25 .75 .14; star w .75 .3 .08; star w .82 .7 .08; star w .65 .55 .07"},
    {"AW", "fill l; rect y 0 .62 1 .68; rect y 0 .74 1 .8; star r .2 .25 .14"}, {"AX", "nordic b y r"},
    {"AZ", "h l r g; crescent w .48 .5 .15; star w .58 .5 .07"}, {"BA", "fill b; poly y .28 0 .78 0 .78 1"},
    {"BB", "v b y b; rect k .47 .3 .53 .7"}, {"BD", "fill G; disc r .45 .5 .3"}, {"BE", "v k y r"},
    {"BF", "h r g; star y .5 .5 .18"}, {"BG", "h w g r"}, {"BH", "fill r; poly w 0 0 .3 0 .4 .1 .3 .2 .4 .3 .3 .4 .4 .5 .3 .6 .4 .7 .3 .8 .4 .9 .3 1 0 1"},
    {"BI", "fill r; poly g 0 0 .5 .5 0 1; poly g 1 0 .5 .5 1 1; saltire w; disc w .5 .5 .27; star r .5 .5 .14"},
    {"BJ", "fill g; rect y .4 0 1 .5; rect r .4 .5 1 1"}, {"BL", "v b w r"}, {"BM", "fill r; uk 0 0 .5 .5; disc w .75 .55 .18"},
    {"BN", "fill y; band w .25 r; band k .15 r; disc r .5 .5 .18"}, {"BO", "h r y g"},
    {"BR", "fill g; poly y .5 .08 .92 .5 .5 .92 .08 .5; disc n .5 .5 .25"}, {"BS", "h l y l; tri k .45"}, {"BT", "fill o; poly y 0 0 1 0 0 1; disc w .5 .5 .15"},
    {"BV", "nordic r w b"}, {"BW", "fill l; rect w 0 .38 1 .62; rect k 0 .43 1 .57"},
    {"BY", "fill r; rect g 0 .667 1 1; rect w 0 0 .11 1; rect r .03 0 .08 1"}, {"BZ", "fill b; rect r 0 0 1 .1; rect r 0 .9 1 1; disc w .5 .5 .3"},
    {"CA", "fill w; rect r 0 0 .25 1; rect r .75 0 1 1; poly r 0.5 0.12 0.471 0.24 0.446 0.216 0.457 0.4 0.399 0.296 0.392 0.36 0.338 0.344 0.356 0.456 0.32 0.504 0.392 0.6 0.378 0.664 0.482 0.64 0.489 0.8 0.511 0.8 0.518 0.64 0.622 0.664 0.608 0.6 0.68 0.504 0.644 0.456 0.662 0.344 0.608 0.36 0.601 0.296 0.543 0.4 0.554 0.216 0.529 0.24"}, {"CC", "fill g; star y .25 .5 .15; crescent y .55 .5 .18"},
    {"CD", "fill l; band y .35; band r .25; star y .17 .22 .15"}, {"CF", "h b w g y; rect r .42 0 .58 1; star y .12 .12 .08"},
    {"CG", "fill y; poly g 0 0 .7 0 0 1; poly r .3 1 1 0 1 1"}, {"CH", "fill r; rect w .43 .2 .57 .8; rect w .29 .4 .71 .6"},
    {"CI", "v o w g"}, {"CK", "fill n; uk 0 0 .5 .5; disc w .75 .55 .2; disc n .75 .55 .14"},
    {"CL", "fill w; rect r 0 .5 1 1; rect b 0 0 .333 .5; star w .167 .25 .15"}, {"CM", "v g r y; star y .5 .5 .15"},
    {"CN", "fill r; star y .17 .27 .17; star y .33 .1 .05; star y .4 .2 .05; star y .4 .35 .05; star y .33 .45 .05"},
    {"CO", "fill y; rect b 0 .5 1 .75; rect r 0 .75 1 1"}, {"CR", "h b w r:2 w b"}, {"CS", "h b w r"},
    {"CU", "h b w b w b; tri r .45; star w .15 .5 .12"}, {"CV", "fill b; rect w 0 .5 1 .58; rect r 0 .58 1 .66; rect w 0 .66 1 .74; star y .37 .62 .06"},
    {"CX", "fill g; poly b 0 0 1 0 0 1; disc y .5 .5 .16"}, {"CY", "fill w; disc o .5 .45 .18; rect g .38 .7 .62 .75"},
    {"CZ", "h w r; tri b .5"}, {"DE", "h k r y"}, {"DJ", "h l g; tri w .5; star r .16 .5 .1"}, {"DK", "nordic r w"},
    {"DM", "fill g; cross y; cross k; disc r .5 .5 .22"}, {"DO", "fill w; rect b 0 0 .42 .42; rect r .58 0 1 .42; rect r 0 .58 .42 1; rect b .58 .58 1 1"},
    {"DZ", "v g w; crescent r .5 .5 .25; star r .58 .5 .1"}, {"EC", "fill y; rect b 0 .5 1 .75; rect r 0 .75 1 1; disc o .5 .5 .12"},
    {"EE", "h b k w"}, {"EG", "h r w k; disc y .5 .5 .09"}, {"EH", "h k w g; tri r .33; crescent r .5 .5 .12"},
    {"ER", "fill g; poly b 0 1 1 .5 1 1; poly r 0 0 1 .5 0 1; disc y .25 .5 .12"}, {"ES", "fill r; rect y 0 .25 1 .75"},
    {"ET", "h g y r; disc b .5 .5 .22; star y .5 .5 .14"}, {"FI", "nordic w n"}, {"FJ", "fill l; uk 0 0 .5 .5; rect w .62 .3 .88 .7"},
    {"FK", "fill n; uk 0 0 .5 .5; disc l .75 .55 .2"}, {"FM", "fill l; star w .5 .25 .1; star w .5 .75 .1; star w .3 .5 .1; star w .7 .5 .1"},
    {"FO", "nordic w b r"}, {"FR", "v b w r"}, {"FX", "v b w r"}, {"GA", "h g y b"}, {"GB", "uk 0 0 1 1"},
    {"GD", "fill r; rect y .08 .12 .92 .88; poly g .08 .12 .5 .5 .08 .88; poly g .92 .12 .5 .5 .92 .88; disc r .5 .5 .12"},
    {"GE", "fill w; rect r .43 0 .57 1; rect r 0 .4 1 .6"}, {"GF", "v b w r"},
    {"GG", "fill w; rect r .43 0 .57 1; rect r 0 .4 1 .6; rect y .47 .2 .53 .8; rect y .34 .46 .66 .54"},
    {"GH", "h r y g; star k .5 .5 .14"}, {"GI", "fill w; rect r 0 .67 1 1; rect r .38 .25 .62 .6"},
    {"GL", "h w r; disc2 r w .38 .5 .26"}, {"GM", "h r:6 w:1 b:4 w:1 g:6"},
    {"GN", "v r y g"}, {"GP", "v b w r"}, {"GQ", "h g w r; tri b .2"},
    {"GR", "h b w b w b w b w b; rect b 0 0 .37 .555; rect w .15 0 .22 .555; rect w 0 .22 .37 .33"},
    {"GS", "fill n; uk 0 0 .5 .5; disc w .75 .55 .18"}, {"GT", "v l w l; disc g .5 .5 .12"},
    {"GU", "fill r; rect n .05 .07 .95 .93; disc l .5 .5 .25"}, {"GW", "fill y; rect g 0 .5 1 1; rect r 0 0 .333 1; star k .167 .5 .12"},
    {"GY", "fill g; tri w 1; tri y .95; tri w .5; tri r .45"}, {"HK", "fill r; star w .5 .5 .28"},
    {"HM", "fill n; uk 0 0 .5 .5; star w .25 .75 .14; star w .75 .4 .1"}, {"HN", "h b w b; star b .5 .5 .1"},
    {"HR", "h r w b; rect r .42 .3 .58 .62; rect w .46 .34 .5 .42; rect w .5 .42 .54 .5"}, {"HT", "h b r; rect w .4 .35 .6 .65"},
    {"HU", "h r w g"}, {"ID", "h r w"}, {"IE", "v g w o"},
    {"IL", "fill w; rect b 0 .1 1 .22; rect b 0 .78 1 .9; poly b .5 .3 .6 .6 .4 .6; poly b .5 .7 .4 .4 .6 .4; poly w .5 .38 .55 .55 .45 .55"},
    {"IN", "h o w g; disc n .5 .5 .15; disc w .5 .5 .11"}, {"IO", "h w b w b w b w b; uk 0 0 .5 .5"},
    {"IQ", "h r w k; star g .5 .5 .1"}, {"IR", "h g w r; disc r .5 .5 .1"}, {"IS", "nordic b w r"}, {"IT", "v g w r"},
    {"JE", "fill w; saltire r"}, {"JM", "fill g; poly k 0 0 .5 .5 0 1; poly k 1 0 .5 .5 1 1; saltire y"},
    {"JO", "h k w g; tri r .5; star w .17 .5 .09"}, {"JP", "fill w; disc r .5 .5 .3"},
    {"KE", "h k:3 w:1 r:3 w:1 g:3; poly r .5 .15 .6 .5 .5 .85 .4 .5"}, {"KG", "fill r; disc y .5 .5 .25; disc r .5 .5 .12"},
    {"KH", "h b:1 r:2 b:1; rect w .35 .38 .65 .62"}, {"KI", "fill r; rect b 0 .55 1 1; rect w 0 .62 1 .68; rect w 0 .78 1 .84; disc y .5 .45 .15"},
    {"KM", "h y w r b; tri g .45; crescent w .15 .5 .15"}, {"KN", "fill g; poly r 1 0 1 1 0 1; band y .35; band k .24; star w .35 .6 .08; star w .65 .4 .08"},
    {"KP", "h b:3 w:1 r:12 w:1 b:3; disc w .35 .5 .2; star r .35 .5 .18"},
    {"KR", "fill w; disc2 r b .5 .5 .25; rect k .12 .2 .22 .3; rect k .78 .7 .88 .8; rect k .78 .2 .88 .3; rect k .12 .7 .22 .8"},
    {"KW", "h g w r; poly k 0 0 .25 .333 .25 .667 0 1"}, {"KY", "fill n; uk 0 0 .5 .5; disc w .75 .55 .18"},
    {"KZ", "fill l; disc y .5 .45 .2"}, {"LA", "h r:1 b:2 r:1; disc w .5 .5 .2"}, {"LAN", "fill n; text w LAN"},
    {"LB", "h r:1 w:2 r:1; poly g .5 .28 .62 .68 .38 .68"}, {"LC", "fill l; poly w .5 .1 .72 .9 .28 .9; poly k .5 .2 .68 .9 .32 .9; poly y .5 .55 .72 .9 .28 .9"},
    {"LI", "h b r; rect y .15 .15 .28 .3"}, {"LK", "fill y; rect g .05 .1 .2 .9; rect o .2 .1 .35 .9; rect m .4 .1 .95 .9"},
    {"LR", "h r w r w r w r w r w r; rect n 0 0 .4 .455; star w .2 .23 .15"}, {"LS", "h b w:2 g; poly k .5 .35 .6 .62 .4 .62"},
    {"LT", "h y g r"}, {"LU", "h r w l"}, {"LV", "h m:2 w:1 m:2"}, {"LY", "h r:1 k:2 g:1; crescent w .48 .5 .15; star w .57 .5 .06"},
    {"MA", "fill r; star g .5 .5 .25"}, {"MC", "h r w"}, {"MD", "v b y r; rect o .44 .35 .56 .65"},
    {"ME", "fill y; rect r .05 .07 .95 .93; disc y .5 .5 .2"}, {"MF", "v b w r"}, {"MG", "fill w; rect r .333 0 1 .5; rect g .333 .5 1 1"},
    {"MH", "fill b; poly o 0 1 1 0 1 .12; poly w 0 1 1 .12 1 .25; star w .22 .3 .15"},
    {"MK", "fill r; saltire y; cross y; disc r .5 .5 .24; disc y .5 .5 .19"}, {"ML", "v g y r"}, {"MM", "h y g r; star w .5 .55 .3"},
    {"MN", "v r b r; rect y .13 .2 .2 .8"}, {"MO", "fill g; disc w .5 .58 .2; star y .5 .25 .09"}, {"MP", "fill b; disc w .5 .5 .28; star b .5 .5 .18"},
    {"MQ", "v b w r"}, {"MR", "fill g; rect r 0 0 1 .15; rect r 0 .85 1 1; crescent y .5 .55 .25; star y .5 .38 .1"},
    {"MS", "fill n; uk 0 0 .5 .5; disc l .75 .55 .18"}, {"MT", "v w r; rect l .1 .1 .2 .25"}, {"MU", "h r b y g"},
    {"MV", "fill r; rect g .25 .25 .75 .75; crescent w .52 .5 .18"}, {"MW", "h k r g; disc r .5 .18 .13"},
    {"MX", "v g w r; disc o .5 .5 .12"}, {"MY", "h r w r w r w r w r w r w r w; rect n 0 0 .5 .57; crescent y .2 .28 .18; star y .33 .28 .1"},
    {"MZ", "h g w:.3 k w:.3 y; tri r .4; star y .14 .5 .12"}, {"NA", "fill g; poly b 0 0 1 0 0 1; band w .38; band r .28; star y .18 .22 .13"},
    {"NC", "h b r g; disc y .38 .5 .26"}, {"NE", "h o w g; disc o .5 .5 .12"}, {"NF", "v g w:2 g; poly g .5 .2 .6 .8 .4 .8"},
    {"NG", "v g w g"}, {"NI", "h b w b; disc l .5 .5 .1"}, {"NL", "h r w b"}, {"NO", "nordic r w b"},
    {"NP", "fill w; poly r .05 .02 .62 .45 .3 .45 .62 .98 .05 .98; disc w .2 .35 .06; disc w .2 .75 .08"},
    {"NR", "fill n; rect y 0 .47 1 .53; star w .28 .72 .14"}, {"NU", "fill y; uk 0 0 .5 .5"},
    {"NZ", "fill n; uk 0 0 .5 .5; star r .75 .78 .1; star r .65 .45 .09; star r .85 .4 .09; star r .75 .2 .09"},
    {"OM", "h w r g; rect r 0 0 .25 1"}, {"PA", "fill w; rect r .5 0 1 .5; rect b 0 .5 .5 1; star b .25 .25 .12; star r .75 .75 .12"},
    {"PE", "v r w r"}, {"PF", "h r:1 w:2 r:1; disc o .5 .5 .15"}, {"PG", "fill k; poly r 0 0 1 0 1 1; star w .25 .7 .1; star y .7 .3 .14"},
    {"PH", "h b r; tri w .45; star y .15 .5 .12"}, {"PK", "fill G; rect w 0 0 .25 1; crescent w .6 .5 .28; star w .7 .42 .1"},
    {"PL", "h w r"}, {"PM", "v b w r"}, {"PN", "fill n; uk 0 0 .5 .5; disc g .75 .55 .18"},
    {"PR", "h r w r w r; tri b .45; star w .15 .5 .13"}, {"PS", "h k w g; tri r .4"}, {"PT", "fill r; rect g 0 0 .4 1; disc y .4 .5 .2; disc r .4 .5 .12"},
    {"PW", "fill l; disc y .42 .5 .28"}, {"PY", "h r w b; disc y .5 .5 .08"},
    {"QA", "fill m; poly w 0 0 .3 0 .38 .06 .3 .11 .38 .17 .3 .22 .38 .28 .3 .33 .38 .39 .3 .44 .38 .5 .3 .56 .38 .61 .3 .67 .38 .72 .3 .78 .38 .83 .3 .89 .38 .94 .3 1 0 1"},
    {"RE", "v b w r"}, {"RO", "v b y r"}, {"RS", "h r b w; rect r .25 .25 .4 .6"}, {"RU", "h w b r"},
    {"RW", "h l:2 y:1 g:1; disc y .85 .25 .12"}, {"SA", "fill g; rect w .22 .35 .78 .47; rect w .25 .62 .75 .66"},
    {"SB", "fill b; poly g 0 1 1 0 1 1; band y .1; star w .15 .15 .07; star w .35 .15 .07; star w .25 .3 .07"},
    {"SC", "fill g; poly b 0 1 0 0 .33 0; poly y 0 1 .33 0 .67 0; poly r 0 1 .67 0 1 0 1 .33; poly w 0 1 1 .33 1 .67"},
    {"SD", "h r w k; tri g .35"}, {"SE", "nordic b y"}, {"SG", "h r w; crescent w .2 .25 .17; star w .32 .25 .05"},
    {"SH", "fill n; uk 0 0 .5 .5; disc w .75 .55 .18"}, {"SI", "h w b r; rect b .22 .15 .38 .45"}, {"SJ", "nordic r w b"},
    {"SK", "h w b r; rect r .22 .25 .42 .72; rect w .3 .32 .34 .64"}, {"SL", "h g w b"}, {"SM", "h w l; disc y .5 .5 .1"},
    {"SN", "v g y r; star g .5 .5 .15"}, {"SO", "fill l; star w .5 .5 .28"}, {"SR", "h g:2 w:1 r:4 w:1 g:2; star y .5 .5 .18"},
    {"ST", "h g y:2 g; tri r .25; star k .45 .5 .1; star k .7 .5 .1"}, {"SV", "h b w b; disc y .5 .5 .1"},
    {"SY", "h r w k; star g .37 .5 .09; star g .63 .5 .09"}, {"SZ", "h b:3 y:1 r:8 y:1 b:3; poly w .25 .5 .5 .35 .75 .5 .5 .65"},
    {"TC", "fill n; uk 0 0 .5 .5; disc y .75 .55 .18"}, {"TD", "v b y r"}, {"TF", "fill n; rect b 0 0 .133 .35; rect w .133 0 .267 .35; rect r .267 0 .4 .35; star w .7 .6 .1"},
    {"TG", "h g y g y g; rect r 0 0 .4 .6; star w .2 .3 .17"}, {"TH", "h r:1 w:1 n:2 w:1 r:1"},
    {"TJ", "h r:2 w:3 g:2; poly y .44 .55 .5 .38 .56 .55"}, {"TK", "fill b; poly y .25 .75 .75 .6 .75 .7 .3 .85; star w .25 .3 .1"},
    {"TL", "fill r; tri y .5; tri k .33; star w .11 .5 .1"}, {"TM", "fill g; rect m .12 0 .3 1; crescent w .45 .3 .18"},
    {"TN", "fill r; disc w .5 .5 .26; crescent r .52 .5 .19; star r .56 .5 .09"}, {"TO", "fill r; rect w 0 0 .42 .5; rect r .17 .08 .25 .42; rect r .08 .2 .34 .3"},
    {"TP", "fill r; tri y .5; tri k .33; star w .11 .5 .1"}, {"TR", "fill r; crescent w .4 .5 .28; star w .55 .5 .11"},
    {"TT", "fill r; band w .34 r; band k .26 r"}, {"TV", "fill l; uk 0 0 .5 .5; star y .7 .7 .08; star y .85 .5 .08; star y .65 .3 .08"},
    {"TW", "fill r; rect n 0 0 .5 .5; disc w .25 .25 .14"}, {"TZ", "fill g; poly l 1 0 1 1 0 1; band y .36; band k .26"},
    {"UA", "h b y"}, {"UG", "h k y r k y r; disc w .5 .5 .2"}, {"UM", "us"}, {"US", "us"},
    {"UY", "h w b w b w b w b w; rect w 0 0 .42 .555; disc y .21 .28 .14"},
    {"UZ", "h l:5 r:.4 w:5 r:.4 g:5; crescent w .18 .2 .11"}, {"VA", "v y w; disc y .75 .5 .12"},
    {"VC", "v b:1 y:2 g:1; poly g .4 .4 .47 .5 .4 .6 .33 .5; poly g .6 .4 .67 .5 .6 .6 .53 .5"},
    {"VE", "h y b r; star w .4 .55 .05; star w .5 .47 .05; star w .6 .55 .05"}, {"VG", "fill n; uk 0 0 .5 .5; disc g .75 .55 .18"},
    {"VI", "fill w; disc y .5 .5 .22; text b VI"}, {"VN", "fill r; star y .5 .5 .32"},
    {"VU", "fill r; rect g 0 .5 1 1; tri k .5; rect k .3 .44 1 .56; rect y .33 .47 1 .53; disc y .15 .5 .1"},
    {"WF", "fill r; rect w 0 0 .42 .5; rect b 0 0 .14 .5; rect r .28 0 .42 .5; saltire w"}, {"WS", "fill r; rect n 0 0 .5 .5; star w .25 .25 .14"},
    {"XT", "fill k; text w XT"}, {"YE", "h r w k"}, {"YT", "fill w; disc r .5 .5 .2"}, {"YU", "h b w r; star r .5 .5 .15"},
    {"ZA", "h r:5 w:1 g:4 w:1 b:5; poly g 0 .1 .45 .5 0 .9; poly y 0 .15 .38 .5 0 .85; poly k 0 .22 .3 .5 0 .78"},
    {"ZM", "fill g; rect r .62 .35 .74 1; rect k .74 .35 .87 1; rect o .87 .35 1 1; disc o .8 .2 .1"},
    {"ZW", "h g y r k r y g; tri w .5; star r .15 .5 .12"},
};

// The letters are case-sensitive: g and G are two different greens. The colours in this table are
// opaque, so a step hides what it fully covers.
rgba colour_named(char c)
{
    switch (c) {
    case 'r': return {206, 17, 38, 255};
    case 'w': return {255, 255, 255, 255};
    case 'b': return {0, 82, 180, 255};
    case 'n': return {0, 36, 125, 255};
    case 'l': return {100, 170, 226, 255};
    case 'g': return {0, 135, 68, 255};
    case 'G': return {0, 90, 40, 255};
    case 'y': return {252, 209, 22, 255};
    case 'o': return {255, 136, 0, 255};
    case 'k': return {20, 20, 20, 255};
    case 'm': return {138, 21, 56, 255};
    case 'a': return {112, 116, 124, 255};
    // Any other letter gives magenta, as does the null character read from a missing colour word,
    // so a mistake in a recipe stands out in the sheet.
    default: return {255, 0, 255, 255};
    }
}

// A rectangle in sheet pixels that recipes address in fractions. It refers to the canvas without
// owning it, so it must not outlive the sheet. union_flag builds a second cell inside the first to
// reuse the same mapping.
struct cell {
    canvas& c;
    float x, y, w, h;
    // Maps (0, 0) to the upper hoist corner and (1, 1) to the lower fly corner. Nothing is
    // clamped: a fraction outside 0 to 1 lands outside the cell.
    point at(float fx, float fy) const { return {x + fx * w, y + fy * h}; }
};

// Reads the step's numbers; false (and a message) when there are fewer than it needs.
bool numbers(std::istringstream& in, size_t needed, std::vector<float>& v)
{
    float f;
    // Reads until something is not a number, so a polygon may have as many corners as it likes.
    // The loop always ends with the stream in a failed state, either at the end of the step or at
    // a word.
    while (in >> f)
        v.push_back(f);
    in.clear(); // a trailing word (a band's direction) stays readable
    // The count is a minimum: surplus numbers are accepted, and the steps with a fixed set of
    // arguments ignore them.
    if (v.size() >= needed)
        return true;
    // Prints the whole step, as the stream still holds its full text. The caller then skips this
    // step, and the rest of the flag is still drawn.
    std::fprintf(stderr, "assetgen: flag step '%s' needs %zu numbers\n", in.str().c_str(), needed);
    return false;
}

// Gives the minimum for the steps that take the common route through draw_step: a colour, then
// numbers. A step that matches nothing here gets 0, which suits fill, cross and saltire.
size_t numbers_needed(const std::string& op)
{
    if (op == "uk" || op == "rect")
        return 4;
    if (op == "disc" || op == "disc2" || op == "star" || op == "crescent")
        return 3;
    // Three corners, the smallest polygon with an area.
    if (op == "poly")
        return 6;
    if (op == "tri" || op == "band")
        return 1;
    return 0;
}

// Equal or weighted stripes; "r:2" counts twice.
void stripes(const cell& k, std::istringstream& in, bool vertical)
{
    // The weights are collected first because a stripe's place depends on the total, which is
    // known only after the last word.
    std::vector<std::pair<rgba, float>> parts;
    std::string word;
    float total = 0;
    while (in >> word) {
        // The weight starts at the third character, after the letter and the colon: "r:2" gives 2,
        // "w:.3" gives 0.3 and a bare "r" counts as 1.
        const float weight = word.size() > 2 ? std::strtof(word.c_str() + 2, nullptr) : 1.0f;
        parts.push_back({colour_named(word[0]), weight});
        total += weight;
    }
    float at = 0;
    for (const auto& [colour, weight] : parts) {
        // Turns the running weight into fractions of the cell. For CR, "b w r:2 w b", the total is
        // 6 and red runs from 2/6 to 4/6. The weights are added in the same order as for total, so
        // the last stripe ends at total / total = 1. With no stripes the loop is skipped and
        // nothing is divided.
        const float a = at / total, b = (at + weight) / total;
        if (vertical)
            canvas_rect(k.c, k.x + a * k.w, k.y, k.x + b * k.w, k.y + k.h, colour);
        else
            canvas_rect(k.c, k.x, k.y + a * k.h, k.x + k.w, k.y + b * k.h, colour);
        at += weight;
    }
}

// A band along a diagonal of the cell, cut off at the cell's edges: lower hoist to
// upper fly, or upper hoist to lower fly when falling.
void diagonal(const cell& k, bool falling, float half_width, rgba colour)
{
    // The line runs from corner to corner, starting at the hoist; y grows downward, so (0, 1) is
    // the lower hoist.
    const point a = falling ? k.at(0, 0) : k.at(0, 1), b = falling ? k.at(1, 1) : k.at(1, 0);
    canvas_fill(k.c, k.x, k.y, k.x + k.w, k.y + k.h, [&](float px, float py) {
        const float dx = b.x - a.x, dy = b.y - a.y;
        // The cross product divided by the line's length is the distance to the endless line, so
        // the band reaches into the corners without the round caps canvas_line would add. In a
        // cell at the origin, 30 wide and 20 high, the rising line passes (15, 12) at a distance
        // of 60 / 36.06 = 1.66. The cell limits are repeated here because canvas_fill's own box
        // cuts only at whole pixels.
        return std::fabs((px - a.x) * dy - (py - a.y) * dx) / std::hypot(dx, dy) <= half_width &&
               px >= k.x && px < k.x + k.w && py >= k.y && py < k.y + k.h;
    }, colour);
}

// Paints from back to front: blue ground, both diagonals, white upright cross, red upright cross.
// The order matters, since each red part must leave a white border showing and the upright cross
// has to cover the diagonals where they meet.
void union_flag(const cell& k, float x0, float y0, float x1, float y1)
{
    // The four numbers are fractions of the outer cell, so "uk 0 0 .5 .5" makes a cell of half the
    // width and height in the upper hoist corner, and everything below is drawn relative to that.
    const cell u{k.c, k.x + x0 * k.w, k.y + y0 * k.h, (x1 - x0) * k.w, (y1 - y0) * k.h};
    const rgba blue = colour_named('n'), red = colour_named('r'), white = colour_named('w');
    canvas_rect(u.c, u.x, u.y, u.x + u.w, u.y + u.h, blue);
    // A tenth of the flag's height is the unit for all the line widths, so the small canton keeps
    // the proportions of the full flag.
    const float t = u.h / 10;
    // Uses the same distance test as diagonal, but takes its end points as arguments and cuts at
    // the inner rectangle. Without that cut the wide diagonals would spill from a canton onto the
    // field around it.
    auto clipped_line = [&](point a, point b, float half, rgba colour) {
        canvas_fill(u.c, u.x, u.y, u.x + u.w, u.y + u.h, [&](float px, float py) {
            const float dx = b.x - a.x, dy = b.y - a.y;
            const float d = std::fabs((px - a.x) * dy - (py - a.y) * dx) / std::hypot(dx, dy);
            return d <= half && px >= u.x && px < u.x + u.w && py >= u.y && py < u.y + u.h;
        }, colour);
    };
    for (const auto& [a, b] : {std::pair{u.at(0, 0), u.at(1, 1)}, std::pair{u.at(0, 1), u.at(1, 0)}}) {
        // The white line is 3t wide and the red one 1.2t, which leaves 0.9t of white on each side.
        clipped_line(a, b, 1.5f * t, white);
        clipped_line(a, b, 0.6f * t, red);
    }
    // The white arms are 3.4t wide and the red ones 2t. In a flag 20 pixels high t is 2, so the
    // arms measure 6.8 and 4 pixels with a white border of 1.4. Both white arms are drawn before
    // either red one; otherwise the second white arm would cut across the first red one.
    canvas_rect(u.c, u.x + u.w / 2 - 1.7f * t, u.y, u.x + u.w / 2 + 1.7f * t, u.y + u.h, white);
    canvas_rect(u.c, u.x, u.y + u.h / 2 - 1.7f * t, u.x + u.w, u.y + u.h / 2 + 1.7f * t, white);
    canvas_rect(u.c, u.x + u.w / 2 - t, u.y, u.x + u.w / 2 + t, u.y + u.h, red);
    canvas_rect(u.c, u.x, u.y + u.h / 2 - t, u.x + u.w, u.y + u.h / 2 + t, red);
}

void us_flag(const cell& k)
{
    // Even stripes are red, so numbers 0 and 12, the top and the bottom, both are. Each edge is
    // computed from i and not added up, so neighbouring stripes meet at the same coordinate.
    for (int i = 0; i < 13; i++)
        canvas_rect(k.c, k.x, k.y + i * k.h / 13, k.x + k.w, k.y + (i + 1) * k.h / 13, colour_named(i % 2 ? 'w' : 'r'));
    // The canton ends at 7/13 of the height, level with the lower edge of the seventh stripe.
    canvas_rect(k.c, k.x, k.y, k.x + 0.4f * k.w, k.y + 7 * k.h / 13, colour_named('n'));
    // The rows hold 6 and 5 dots in turn, and odd rows are shifted by 0.032, half the spacing of
    // 0.064. The last dot of an even row is centred at 0.04 + 5 * 0.064 = 0.36 of the width,
    // inside the canton's 0.4, and the lowest row at 0.46 of the height, above its 7/13. At this
    // size round dots stand in for stars.
    for (int row = 0; row < 5; row++)
        for (int col = 0; col < 6 - row % 2; col++)
            canvas_disc(k.c, k.x + (0.04f + 0.064f * col + (row % 2) * 0.032f) * k.w,
                        k.y + (0.06f + 0.1f * row) * k.h, 0.012f * k.w, colour_named('w'));
}

// Runs one step of a recipe. The first word decides how the rest is read: steps with a layout of
// their own are handled first and return, while the others share one route that reads a colour and
// then the numbers. Each branch depends on how far the stream has been read, so the order of the
// reads has to match the recipe syntax.
void draw_step(const cell& k, const text_face& face, const std::string& step)
{
    std::istringstream in(step);
    std::string op;
    in >> op;
    // The stream now stands just after the op, and stripes reads all the remaining words as
    // colours.
    if (op == "h" || op == "v") {
        stripes(k, in, op == "v");
        return;
    }
    if (op == "us") {
        us_flag(k);
        return;
    }
    std::vector<float> v;
    // This has to come before the colour is read, because uk has no colour and its first number
    // would be taken for one.
    if (op == "uk") {
        if (numbers(in, 4, v))
            union_flag(k, v[0], v[1], v[2], v[3]);
        return;
    }
    std::string colour_word;
    in >> colour_word;
    // Only the first letter counts. If the word is missing, index 0 of the empty string is the
    // null character, which colour_named turns into magenta.
    const rgba colour = colour_named(colour_word[0]);
    // The caption is a single word, since >> stops at a space. If the face did not load, the text
    // call draws nothing and the ground drawn by earlier steps remains.
    if (op == "text") {
        std::string word;
        in >> word;
        canvas_text_centred(k.c, face, k.x + k.w / 2, k.y + k.h / 2, k.h * 0.62f, word, colour);
        return;
    }
    if (op == "nordic") {
        // Field, cross and an optional narrower inner cross, centred a third from the hoist.
        canvas_rect(k.c, k.x, k.y, k.x + k.w, k.y + k.h, colour);
        std::string cross;
        // The first cross gets a half width of 0.12 of the height, and the loop's last clause
        // narrows any further one to 0.06. NO, "nordic r w b", thus has a white cross 0.24 high
        // with a blue one of 0.12 on it, leaving 0.06 of white on each side. With no cross word
        // the field stays plain.
        for (float half = k.h * 0.12f; in >> cross; half = k.h * 0.06f) {
            const rgba c = colour_named(cross[0]);
            canvas_rect(k.c, k.x + 0.36f * k.w - half, k.y, k.x + 0.36f * k.w + half, k.y + k.h, c);
            canvas_rect(k.c, k.x, k.y + k.h / 2 - half, k.x + k.w, k.y + k.h / 2 + half, c);
        }
        return;
    }
    if (op == "disc2") {
        std::string lower;
        in >> lower;
        // Both colour words must be taken before this call, which stops at the first thing that is
        // not a number.
        if (!numbers(in, 3, v))
            return;
        const float cx = k.x + v[0] * k.w, cy = k.y + v[1] * k.h, r = v[2] * k.h;
        // The lower colour fills the whole disc and the upper half is painted over it, so no
        // ground shows through along the seam.
        canvas_disc(k.c, cx, cy, r, colour_named(lower[0]));
        // The box ends at cy, but a pixel row that cy passes through is still visited, and the py
        // < cy test gives it partial coverage.
        canvas_fill(k.c, cx - r, cy - r, cx + r, cy, [=](float px, float py) {
            return py < cy && std::hypot(px - cx, py - cy) <= r;
        }, colour);
        return;
    }
    // From here on v holds at least as many numbers as the op needs, so the indices used below are
    // valid.
    if (!numbers(in, numbers_needed(op), v))
        return;
    if (op == "fill")
        canvas_rect(k.c, k.x, k.y, k.x + k.w, k.y + k.h, colour);
    else if (op == "rect")
        canvas_rect(k.c, k.x + v[0] * k.w, k.y + v[1] * k.h, k.x + v[2] * k.w, k.y + v[3] * k.h, colour);
    else if (op == "poly") {
        std::vector<point> corners;
        // Takes the numbers in pairs; the i + 1 test drops a last x that has no y.
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            corners.push_back(k.at(v[i], v[i + 1]));
        canvas_polygon(k.c, corners, colour);
    } else if (op == "tri")
        canvas_polygon(k.c, {k.at(0, 0), k.at(v[0], 0.5f), k.at(0, 1)}, colour);
    else if (op == "cross") {
        // Both arms are 0.2 of the cell height thick. Measuring the upright one by the height too,
        // and not by the width, makes them equal in a cell that is not square.
        canvas_rect(k.c, k.x + k.w / 2 - 0.1f * k.h, k.y, k.x + k.w / 2 + 0.1f * k.h, k.y + k.h, colour);
        canvas_rect(k.c, k.x, k.y + 0.4f * k.h, k.x + k.w, k.y + 0.6f * k.h, colour);
    } else if (op == "saltire") {
        // The second argument picks the diagonal: first from the lower hoist up, then from the
        // upper hoist down. Each is 0.18 of the height wide.
        diagonal(k, false, 0.09f * k.h, colour);
        diagonal(k, true, 0.09f * k.h, colour);
    } else if (op == "band") {
        std::string direction;
        // The direction can still be read because numbers clears the stream's failed state. With
        // no word left the read fails again, and the band rises from the lower hoist.
        const bool reverse = (in >> direction) && direction == "r";
        // The recipe gives the full width and diagonal wants half: .25 becomes 0.125 of the height
        // on each side of the line.
        diagonal(k, reverse, v[0] * k.h / 2, colour);
    } else if (op == "disc")
        canvas_disc(k.c, k.x + v[0] * k.w, k.y + v[1] * k.h, v[2] * k.h, colour);
    else if (op == "star")
        canvas_star(k.c, k.x + v[0] * k.w, k.y + v[1] * k.h, v[2] * k.h, colour);
    else if (op == "crescent") {
        const float cx = k.x + v[0] * k.w, cy = k.y + v[1] * k.h, r = v[2] * k.h;
        canvas_fill(k.c, cx - r, cy - r, cx + r, cy + r, [=](float px, float py) {
            // A disc minus a smaller one of 0.8 r, shifted 0.3 r towards the fly. On the hoist
            // side the cut begins at 0.3 r - 0.8 r = -0.5 r, leaving a body 0.5 r thick; on the
            // fly side it reaches 1.1 r, past the outer edge, which opens the crescent. The cut is
            // simply left unpainted, so the ground beneath stays visible.
            return std::hypot(px - cx, py - cy) <= r && std::hypot(px - cx - 0.3f * r, py - cy) > 0.8f * r;
        }, colour);
    }
}

// Here x and y are the upper left corner of the cell in sheet pixels. The steps are drawn in order
// and the rim last, so that no step can cover it.
void draw_flag(canvas& sheet, const text_face& face, int x, int y, std::string_view steps)
{
    // One pixel of the cell stays clear on each side, so linear filtering at the
    // cell edges does not bleed the neighbours in.
    const cell k{sheet, x + 1.0f, y + 1.0f, FLAG_CELL_W - 2.0f, FLAG_CELL_H - 2.0f};
    std::string all(steps);
    size_t start = 0;
    while (start < all.size()) {
        // When no semicolon is left, find returns npos and min turns it into the length. "h w r;
        // tri b .5" is 15 characters long: the first step ends at 5, the second runs from 6 to 15,
        // and start then becomes 16 and ends the loop. The space in front of a later step does no
        // harm, as >> skips it.
        const size_t end = std::min(all.find(';', start), all.size());
        draw_step(k, face, all.substr(start, end - start));
        start = end + 1;
    }
    // A faint rim keeps white flags apart from the light menu background.
    canvas_fill(sheet, k.x, k.y, k.x + k.w, k.y + k.h, [&](float px, float py) {
        // True within one pixel of any side, which makes a frame and leaves the middle untouched.
        // Black at alpha 70 darkens a white edge from 255 to 185.
        return px < k.x + 1 || px >= k.x + k.w - 1 || py < k.y + 1 || py >= k.y + k.h - 1;
    }, {0, 0, 0, 70});
}

} // namespace

canvas flags_sheet(const text_face& face)
{
    // The sheet starts fully transparent, so the margins around the flags and any cells not drawn
    // stay clear.
    canvas sheet(FLAG_SHEET_SIZE, FLAG_SHEET_SIZE);
    for (int i = 0; i < CODE_COUNT; i++) {
        // Used for a code that has no recipe: a grey cell with a question mark, or plain grey if
        // the face did not load.
        std::string_view steps = "fill a; text w ?";
        // The scan does not stop at a match, so if a code were listed twice the later recipe would
        // win.
        for (const flag_recipe& r : RECIPES)
            if (r.code == CODES[i])
                steps = r.steps;
        // Cells fill row by row in the order of CODES: the remainder gives the column and the
        // quotient the row, so AD is at the upper left of the sheet. Whoever looks up a flag must
        // use the same index and the same FLAG constants.
        draw_flag(sheet, face, (i % FLAGS_PER_ROW) * FLAG_CELL_W, (i / FLAGS_PER_ROW) * FLAG_CELL_H, steps);
    }
    // The cell for unknown codes has a fixed place in the left column, independent of the table.
    // That place must stay clear of the rows used by CODES, because its opaque ground would cover
    // a flag already drawn there.
    draw_flag(sheet, face, 0, FLAG_UNKNOWN_Y, "fill a; text w ?");
    return sheet;
}
