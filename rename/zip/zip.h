// The zip archive reader: end record, central directory and member data.
#pragma once
