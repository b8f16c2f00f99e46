// units.cpp - the names and texts of the units a run may be given.  The
// unit never enters a computation: these are the only places it shows.
#include "forcepsd.h"
#include "unit_texts.h"

namespace forcepsd {

namespace {

const Units kAllUnits[] = {Units::english,     Units::metric, Units::newton,
                           Units::kilonewton,  Units::pound_force, Units::g,
                           Units::metre_per_second_squared};

}  // namespace

const char* units_name(Units units) {
    switch (units) {
    case Units::english: return "english";
    case Units::metric: return "metric";
    case Units::newton: return "N";
    case Units::kilonewton: return "kN";
    case Units::pound_force: return "lbf";
    case Units::g: return "g";
    case Units::metre_per_second_squared: return "m/s2";
    }
    return "metric";
}

bool units_of_name(const std::string& name, Units& units) {
    for (Units u : kAllUnits) {
        if (name == units_name(u)) {
            units = u;
            return true;
        }
    }
    return false;
}

bool has_historic_texts(Units units) { return units == Units::metric || units == Units::english; }

const char* value_unit(Units units) {
    switch (units) {
    case Units::english:
    case Units::pound_force: return "lbf";
    case Units::metric:
    case Units::newton: return "N";
    case Units::kilonewton: return "kN";
    case Units::g: return "g";
    case Units::metre_per_second_squared: return "m/s^2";
    }
    return "N";
}

std::string psd_unit(Units units) {
    const std::string unit = value_unit(units);
    // A compound unit is bracketed before it is squared.
    const bool compound = unit.find('/') != std::string::npos;
    return (compound ? "(" + unit + ")" : unit) + "^2/Hz";
}

}  // namespace forcepsd

std::string unit_after_figure(forcepsd::Units units) {
    if (forcepsd::has_historic_texts(units)) return "";
    return std::string(" ") + forcepsd::value_unit(units);
}

std::string table_psd_unit(forcepsd::Units units) {
    if (forcepsd::has_historic_texts(units)) return "(G^2/Hz)";
    return "(" + forcepsd::psd_unit(units) + ")";
}
