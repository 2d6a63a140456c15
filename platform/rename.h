// Renaming without replacing: the new name must never take another file's place.
#pragma once
